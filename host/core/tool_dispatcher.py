"""Runs the tools that agents ask for, and the LLM calls tools make."""

from core.llm import LLMError, call_llm

# Error texts after which a candidate model is dead for this dispatch and the
# next candidate is tried at once.
_DEAD_CANDIDATE_MARKERS = [
    "tunnel offline",
    "upstream services unavailable",
    "no channel available",
    "no available channel",  # v1.53.17-gateway-persistent: the gateway's variant
    "insufficient balance",
]


def _is_dead_candidate(error_text):
    low = error_text.lower()
    return any(marker in low for marker in _DEAD_CANDIDATE_MARKERS)


def llm_call_with_candidates(candidates, messages):
    """Tries each candidate model in order; returns the first answer."""
    errors = []
    for model in candidates:
        try:
            return call_llm(model, messages)
        except LLMError as err:
            errors.append(f"{model}: {err}")
            if err.persistent or _is_dead_candidate(str(err)):
                continue
            raise
    raise LLMError("all candidates failed: " + "; ".join(errors), persistent=True)


class ToolDispatcher:
    def __init__(self):
        self._tools = {}

    def register(self, name, function):
        self._tools[name] = function

    def dispatch(self, name, args):
        tool = self._tools.get(name)
        if tool is None:
            return {"error": f"unknown tool {name}"}
        return tool(**args)
