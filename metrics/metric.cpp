// Kind queries and type names of metric handles.
#include "metrics/metric.h"

#include <cxxabi.h>

#include <cstdlib>

namespace state::metrics {

namespace detail {
std::string Demangle(const std::type_info& type) {
  int status = 0;
  // Given a null buffer, __cxa_demangle allocates the result with malloc, hence the copy and
  // std::free.
  char* s = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || s == nullptr) return type.name();
  std::string out(s);
  std::free(s);
  return out;
}
}  // namespace detail

Stoppable* Metric::AsStoppable() const {
  switch (kind_) {
    case Kind::kMeter:
      // ptr_ is a void pointer to the Meter subobject, so it must be cast back to Meter first;
      // only then can the conversion to Stoppable adjust the address.
      return static_cast<Meter*>(ptr_.get());
    case Kind::kTimer:
      return static_cast<Timer*>(ptr_.get());
    default:
      return nullptr;
  }
}

std::string Metric::TypeName() const {
  if (kind_ == Kind::kNone) return "<nil>";
  return detail::Demangle(*type_);
}

}  // namespace state::metrics
