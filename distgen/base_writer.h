// Writes a planned base through the engine's general classes. Internal to
// the generator library: generator.h is the interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "distgen/plan.h"
#include "storage/base/database.h"

namespace veltra::distgen {

// Inserts one entry: the key (keyLength() bytes) with each slot's data
// written through a slot stream over the entry, then one insertion into the
// tree. Entries are best inserted in the index's key order. 0, or a
// kIndex... code / -1 when a stream failed.
int putEntry(storage::Index& index, const uint8_t* key, std::span<const std::span<const uint8_t>> slots);

// Writes the whole base; kMkOk or kMkWriteFailed with `error` set.
int writeBase(storage::Database& db, const BasePlan& plan, const BaseOptions& options, const ProgressFn& progress,
              BaseSummary* summary, std::string* error);

}  // namespace veltra::distgen
