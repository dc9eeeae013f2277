/*
 * Writes failures as text into a sink, each as an optional header line and then a body. The string
 * and list forms go through the same two appenders, so a failure reads alike in both. No newline
 * is added after the body, which leaves separation to the caller.
 */
#include "text/failure.hpp"

namespace service::harness::text {

void append_failure_header(SinkRef out, const FailureView& failure) {
  // Without a thread name the text starts at the statement.
  if (failure.thread.empty()) {
    return;
  }
  out.append(FAILURE_HEADER_OPENING);
  out.append(failure.thread);
  if (!failure.where) {
    out.append("' failed:\n");
    return;
  }
  out.append("' failed at ");
  out.append(failure.where->file);
  out.append(":");
  append_decimal(out, failure.where->line);
  out.append(":");
  append_decimal(out, failure.where->column);
  out.append(":\n");
}

void append_failure_body(SinkRef out, const FailureView& failure) {
  out.append(failure.statement);
  if (!failure.message.empty()) {
    out.append(": ");
    out.append(failure.message);
  }
  // Each part brings its own leading newline: statement `a == b` with label `left` and text `1`
  // gives `a == b`, then `left: 1` below it.
  for (const FailurePart& part : failure.parts) {
    out.append("\n");
    out.append(part.label);
    out.append(": ");
    out.append(part.text);
  }
  // No separator is added here, so a diff starts on a fresh line only if it begins with a newline.
  out.append(failure.diff);
  for (const std::string& context : failure.contexts) {
    out.append("\ncontext: ");
    out.append(context);
  }
  if (!failure.note.empty()) {
    out.append("\n");
    out.append(failure.note);
  }
}

void append_failure(SinkRef out, const FailureView& failure) {
  append_failure_header(out, failure);
  append_failure_body(out, failure);
}

void append_failures(SinkRef out, const FailureList& failures) {
  bool first = true;
  failures.each([&](const FailureView& failure) {
    // Two failures get one newline between them, a single failure none.
    if (!first) {
      out.append("\n");
    }
    first = false;
    append_failure(out, failure);
  });
}

std::string failure_text(const FailureView& failure) {
  std::string text;
  append_failure(text, failure);
  return text;
}

std::string failure_text(const Failure& failure) { return failure_text(view_of(failure)); }

}  // namespace service::harness::text
