"""The main agent: drives a task through its model chain."""

import re

from agents.base import BaseAgent

# v1.53.17-gateway-persistent: gateway- and channel-level death, judged before
# any 429 test. The gateway quotes upstream errors inside its own envelope, so
# an "upstream 429" inside a 503 "no available channel" is still death.
_GATEWAY_DEAD = (
    "tunnel offline",
    "upstream services unavailable",
    "no available channel",
    "no channel available",
)
# Billing errors never heal by retrying, whatever status wraps them.
_BILLING = ("insufficient balance", "insufficient_balance")
_BILLING_402 = re.compile(r"(?:error code|status|http)[: ]+402\b")
# 429 as a word of its own: not inside 1429, 4290 or a request id.
_RATE_LIMIT_429 = re.compile(r"\b429\b")

_PERSISTENT = (False, True, False)
_RATE_LIMITED = (True, False, True)
_TRANSIENT = (False, False, True)

_BACKOFF_SECONDS = {"rate_limit": (30, 60, 120), "transient": (2, 4, 8)}


class MainAgent(BaseAgent):
    def __init__(self, name, model_ids, backup_model_ids=(), fallback_enabled=False,
                 global_fallbacks=()):
        super().__init__(name)
        self.model_ids = list(model_ids)
        self.backup_model_ids = list(backup_model_ids)
        self.fallback_enabled = fallback_enabled
        self.global_fallbacks = list(global_fallbacks)

    @staticmethod
    def _classify_llm_error(text):
        """(rate_limited, persistent, transient) for one gateway error text."""
        low = str(text).lower()
        # v1.53.17-gateway-persistent: death first, no retry, next model
        if any(phrase in low for phrase in _GATEWAY_DEAD):
            return _PERSISTENT
        if any(phrase in low for phrase in _BILLING) or _BILLING_402.search(low):
            return _PERSISTENT
        if _RATE_LIMIT_429.search(low):
            return _RATE_LIMITED
        return _TRANSIENT

    def _rescue_candidates(self, failed_model, candidate_pool):
        """The models to try after failed_model has failed persistently."""
        queued = []
        # v1.53.17-backup-rescue: the agent's own backup_model_ids come first,
        # then the global fallbacks; the global flag alone no longer decides.
        queued.extend({"model": m, "source": "backup"} for m in self.backup_model_ids)
        if self.fallback_enabled:
            queued.extend({"model": m, "source": "global"} for m in self.global_fallbacks)
        # [v1.52.124] 显式标记才计入候选
        queued.extend(c for c in candidate_pool if c.get("explicit"))
        return self._dedup_candidates(queued, failed_model)

    @staticmethod
    def _dedup_candidates(candidates, failed_model):
        # v1.53.17-backup-rescue: de-duplicated by model name, first one wins
        _seen_models = {failed_model}
        kept = []
        for candidate in candidates:
            if candidate["model"] in _seen_models:
                continue
            _seen_models.add(candidate["model"])
            kept.append(candidate)
        return kept

    def retry_plan(self, error_text):
        """How the streaming path goes on after an error."""
        rate_limited, persistent, _ = self._classify_llm_error(error_text)
        if persistent:
            return "next_model", ()
        return "retry", _BACKOFF_SECONDS["rate_limit" if rate_limited else "transient"]
