// Names of key files and their atomic writing.
//
// A key file lives directly in the key directory under the name
//   UTC--<toISO8601 of its creation in UTC>--<address, 40 lower-case hex>
//   e.g. UTC--2020-01-02T03-04-05.000000006Z--7e5f4552091a69125d5dfcb7b8c2659029395bdf
// It is first written as "." + name + ".tmp" + nine random digits in the same
// directory (names starting with "." are never taken for key files), flushed
// to disk, and then renamed over the final name, so the final name only ever
// holds a complete file. The directory is made 0700 when missing, files 0600.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/types.h"

namespace state::accounts::keystore {

using common::errors::Error;

// An instant with the zone it is shown in.
struct ZonedTime {
  std::chrono::sys_time<std::chrono::nanoseconds> At;
  std::string Zone = "UTC";        // the zone's name
  std::chrono::seconds Offset{0};  // east of UTC is positive
};

// "%04d-%02d-%02dT%02d-%02d-%02d.%09d" of the time in its own zone, then "Z"
// for the zone named "UTC", else the offset in whole hours (truncated toward
// zero) as "%03d00": +2 hours give "00200", -5 hours "-0500".
std::string toISO8601(const ZonedTime& t);

// The file name for a key of addr made at now (in UTC).
std::string keyFileName(const common::Address& addr,
                        std::chrono::sys_time<std::chrono::nanoseconds> now);
// The same, made now.
std::string keyFileName(const common::Address& addr);

// Creates the directory of file (and its missing parents, mode 0700), then
// writes content into a new temporary file beside it (see the top of this
// file), flushes it to disk and closes it. Returns the temporary file's full
// path. Errors: the directory's or the file's creation (as the system gave
// them); a failed write or flush, after which the temporary file is removed.
std::pair<std::string, Error> writeTemporaryKeyFile(const std::string& file,
                                                    std::string_view content);

// Renames the temporary file over file in one step, then flushes the
// directory so the rename survives a crash. Errors: the rename's (tmp stays)
// or the directory flush's (file is in place by then).
Error replaceKeyFile(const std::string& tmp, const std::string& file);

}  // namespace state::accounts::keystore
