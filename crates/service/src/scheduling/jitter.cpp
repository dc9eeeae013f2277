/*
 * Prints a Jitter as its to_string() text, whatever the stream's formatting.
 */
#include "service/scheduling/jitter.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, Jitter jitter) { return time_text::write(out, to_string(jitter)); }

}  // namespace service
