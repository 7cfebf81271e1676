// channel, send, recv, try_recv, close, select and cancel.
#include "runtime/builtins/args.h"
#include "runtime/builtins/bodies.h"
#include "runtime/outcome.h"
#include "runtime/tasks/receive.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// The pointer leads into the channel that `args[0]` holds, so that slot has to stay in place until
// the channel operation is over.
Expected<ChannelState*> channel_arg(const BuiltinClosure& self, const Value* args, size_t argc) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is(Tag::Channel)) return error_text(needs_type_text(self.name, "channel", args[0]));
  return &args[0].as_channel();
}

// Only a cancelled wait becomes an error. Any other kind answers with its item as the receive left
// it.
Expected<Value> received_value(Received r) {
  if (r.kind == Received::Kind::Cancelled) return error_text(cancellation_error());
  return std::move(r.item);
}

}  // namespace

Expected<Value> builtin_channel(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  // No argument and an explicit null both mean capacity 0. A script can't ask for it by number, as
  // the next check refuses anything below 1.
  if (argc == 0 || args[0].is_null()) return new_channel(0);
  // The kind is tested before `as_int` reads the value, and the lower bound keeps the cast to
  // `size_t` below from wrapping.
  if (!args[0].is_int() || args[0].as_int() < 1) {
    return error_text("channel capacity must be a positive integer, got " + display_value(args[0]));
  }
  return new_channel(static_cast<size_t>(args[0].as_int()));
}

Expected<Value> builtin_send(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto channel = channel_arg(self, args, argc);
  if (!channel) return error_text(std::move(channel).error());
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  // The value is given up here whatever the outcome, so `args[1]` must not be read after the call.
  switch (channel_send(**channel, std::move(args[1]), current_cancel_token())) {
    case SendResult::Sent: return Value();
    // Reported as a cancellation and not as a send failure, so the calling code ends as cancelled
    // too.
    case SendResult::Cancelled: return error_text(cancellation_error());
    case SendResult::Closed: break;
  }
  // A structured error value of kind "closed" lets a script tell this failure from others.
  return error_text(make_error_value("closed", "send on a closed channel"));
}

Expected<Value> builtin_recv(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto channel = channel_arg(self, args, argc);
  if (!channel) return error_text(std::move(channel).error());
  return received_value(channel_recv(**channel, current_cancel_token()));
}

Expected<Value> builtin_try_recv(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto channel = channel_arg(self, args, argc);
  if (!channel) return error_text(std::move(channel).error());
  // No cancellation flag is passed, and the kind of the result is dropped, so no outcome of the
  // attempt becomes an error here.
  return channel_try_recv(**channel).item;
}

Expected<Value> builtin_close(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto channel = channel_arg(self, args, argc);
  if (!channel) return error_text(std::move(channel).error());
  close_channel(**channel);
  return Value();
}

Expected<Value> builtin_select(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is_list()) return error_text(needs_type_text(self.name, "list of channels", args[0]));
  // The list is held for the call: its channels stay alive while they are watched.
  const Value list = args[0];
  // The whole list is checked before any waiting: a wrong item in third place fails the call even
  // when the first channel has a value ready.
  for (const Value& item : list.as_list()) {
    if (!item.is(Tag::Channel)) {
      return error_text("select needs a list of channels, got a " + std::string(type_name(item)) + " in the list");
    }
  }
  return received_value(select_recv(list.as_list(), current_cancel_token()));
}

Expected<Value> builtin_cancel(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is(Tag::Task)) return error_text(needs_type_text(self.name, "task", args[0]));
  // Only raises the flag and returns without waiting for the task to end. The release order makes
  // what this thread wrote earlier visible to a thread that reads the flag with acquire order.
  args[0].as_task().cancel->store(true, std::memory_order_release);
  return Value();
}

}  // namespace vemo
