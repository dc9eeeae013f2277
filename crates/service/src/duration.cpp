/*
 * Streams a Duration as the text that time_text::duration_text renders for it.
 */
#include "service/duration.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, Duration value) {
  return time_text::write(out, time_text::duration_text(value).view());
}

}  // namespace service
