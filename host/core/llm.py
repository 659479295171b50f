"""LLM calls through the HTTP gateway (non-streaming path)."""

import json
import time
import urllib.error
import urllib.request

GATEWAY_URL = "http://127.0.0.1:8600/v1/chat/completions"

# Gateway- and channel-level death: the gateway answers at once and keeps
# answering the same way, so retrying only burns time.
_GATEWAY_DOWN_PHRASES = (
    "tunnel offline",
    "tunnel is offline",
    "upstream services unavailable",
    "no channel available",
    # v1.53.17-gateway-persistent: the variant the gateway sends once it has
    # disabled a channel
    "no available channel",
)


def is_gateway_down(text):
    """True when the error text says the gateway or its channel is dead."""
    low = str(text).lower()
    return any(phrase in low for phrase in _GATEWAY_DOWN_PHRASES)


class LLMError(Exception):
    def __init__(self, message, persistent=False):
        super().__init__(message)
        self.persistent = persistent


def call_llm(model, messages, timeout=60, retries=2, backoff=2.0):
    """Posts one chat completion; gateway death is raised as persistent."""
    body = json.dumps({"model": model, "messages": messages}).encode("utf-8")
    last = None
    for attempt in range(retries + 1):
        request = urllib.request.Request(
            GATEWAY_URL, data=body, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as err:
            text = f"error code: {err.code} - {err.read().decode('utf-8', 'replace')}"
            if is_gateway_down(text):
                raise LLMError(text, persistent=True) from err
            last = LLMError(text)
        except OSError as err:
            last = LLMError(str(err))
        time.sleep(backoff * (attempt + 1))
    raise last
