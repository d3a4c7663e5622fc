// The tracer scripts by name: start-up decompresses the nine embedded
// scripts of eth/tracers/internal/tracers into a map keyed by the camel-cased
// file name without ".js" ("call_tracer.js" is "callTracer").
//
// Thread-safety: all() is filled once by Init and read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace state::eth::tracers {

// The pieces of text between "_" joined again, each piece after the first
// with its first character in upper case: a_b_c is aBC, 4byte_tracer is
// 4byteTracer. An empty piece stays empty.
std::string camel(std::string_view text);

// Tracer name to script text; nine entries after Init.
const std::map<std::string, std::string>& all();

// Start-up: fills all() from every asset, ending the process when one cannot
// be read. REQUIRES: internal::tracers::Init has run. Runs its work once
// however often it is called.
void Init();

}  // namespace state::eth::tracers
