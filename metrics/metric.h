// Metric: a handle to any value offered to a registry, tagged with the first
// registrable kind its static type implements (tested in the order Counter,
// Gauge, GaugeFloat64, Healthcheck, Histogram, Meter, Timer, ResettingTimer).
// Values of no registrable kind (an EWMA, a Sample, a plain number) are
// tagged kOther; an empty handle is kNone.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "metrics/kinds.h"

namespace state::metrics {

enum class Kind {
  kNone,
  kCounter,
  kGauge,
  kGaugeFloat64,
  kHealthcheck,
  kHistogram,
  kMeter,
  kTimer,
  kResettingTimer,
  kOther,
};

namespace detail {
template <class T>
constexpr Kind KindOf() {
  if constexpr (std::is_base_of_v<Counter, T>)
    return Kind::kCounter;
  else if constexpr (std::is_base_of_v<Gauge, T>)
    return Kind::kGauge;
  else if constexpr (std::is_base_of_v<GaugeFloat64, T>)
    return Kind::kGaugeFloat64;
  else if constexpr (std::is_base_of_v<Healthcheck, T>)
    return Kind::kHealthcheck;
  else if constexpr (std::is_base_of_v<Histogram, T>)
    return Kind::kHistogram;
  else if constexpr (std::is_base_of_v<Meter, T>)
    return Kind::kMeter;
  else if constexpr (std::is_base_of_v<Timer, T>)
    return Kind::kTimer;
  else if constexpr (std::is_base_of_v<ResettingTimer, T>)
    return Kind::kResettingTimer;
  else
    return Kind::kOther;
}

template <Kind K>
struct InterfaceOf;
template <>
struct InterfaceOf<Kind::kCounter> {
  using type = Counter;
};
template <>
struct InterfaceOf<Kind::kGauge> {
  using type = Gauge;
};
template <>
struct InterfaceOf<Kind::kGaugeFloat64> {
  using type = GaugeFloat64;
};
template <>
struct InterfaceOf<Kind::kHealthcheck> {
  using type = Healthcheck;
};
template <>
struct InterfaceOf<Kind::kHistogram> {
  using type = Histogram;
};
template <>
struct InterfaceOf<Kind::kMeter> {
  using type = Meter;
};
template <>
struct InterfaceOf<Kind::kTimer> {
  using type = Timer;
};
template <>
struct InterfaceOf<Kind::kResettingTimer> {
  using type = ResettingTimer;
};

// The readable name of a type ("state::metrics::StandardCounter").
std::string Demangle(const std::type_info& type);
}  // namespace detail

class Metric {
 public:
  Metric() = default;
  Metric(std::nullptr_t) {}  // NOLINT: an absent metric converts implicitly.

  // Implicit, so that any shared_ptr can be offered where a Metric is taken.
  template <class T>
  Metric(std::shared_ptr<T> p) {  // NOLINT
    if (!p) return;
    constexpr Kind k = detail::KindOf<T>();
    kind_ = k;
    if constexpr (std::is_polymorphic_v<T>) {
      type_ = &typeid(*p);
    } else {
      type_ = &typeid(T);
    }
    if constexpr (k == Kind::kOther) {
      ptr_ = std::move(p);
    } else {
      using I = typename detail::InterfaceOf<k>::type;
      ptr_ = std::static_pointer_cast<I>(std::move(p));
    }
  }

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::kNone; }

  // The value as interface I when that is its kind, else null.
  // REQUIRES: I is one of the eight kind interfaces (not an implementation).
  template <class I>
  std::shared_ptr<I> As() const {
    static_assert(detail::KindOf<I>() != Kind::kOther &&
                      std::is_same_v<I, typename detail::InterfaceOf<detail::KindOf<I>()>::type>,
                  "As<I> takes a kind interface");
    if (kind_ != detail::KindOf<I>()) return nullptr;
    return std::static_pointer_cast<I>(ptr_);
  }

  // The value as Stoppable when it is a meter or a timer, else null.
  Stoppable* AsStoppable() const;

  // The name of the value's dynamic type; "<nil>" for an empty handle.
  std::string TypeName() const;

  // Identity of the held object (the kind's interface subobject).
  const void* get() const { return ptr_.get(); }

 private:
  Kind kind_ = Kind::kNone;
  std::shared_ptr<void> ptr_;
  const std::type_info* type_ = nullptr;
};

}  // namespace state::metrics
