// `ai ... with <session>`: a session's history, a list of {"role", "content"} maps held
// in a cell, and the chat messages it becomes.
#pragma once

#include <string>
#include <vector>

#include "runtime/ai/ai_hooks.h"
#include "runtime/value.h"

namespace vemo {

// One message per map with a "content" member, in order; "assistant" as the role makes
// an assistant turn, anything else a user turn. Other elements are skipped.
std::vector<ChatMessage> session_messages(const std::vector<Value>& history);

// {"role": role, "content": content}.
Value make_session_message(std::string role, std::string content);

}  // namespace vemo
