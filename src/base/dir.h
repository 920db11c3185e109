// Reading the entries of a directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vesko {

// One entry of a directory: its name and what it is, links not followed.
struct DirEntry {
  enum class Type { kUnknown, kRegular, kDirectory, kLink, kOther };
  std::string name;
  Type type = Type::kUnknown;
};

// Where an entry's type comes from.
enum class EntryTypes {
  kAsListed,  // what the directory itself says; kUnknown on file systems that do not say
  kResolved,  // the same, with kUnknown asked of the entry (lstat); kUnknown only when that
              // fails too, which is not an error (the entry may have gone meanwhile)
};

// The entries read, and the failure that stopped the reading, if any.
struct DirListing {
  std::vector<DirEntry> entries;
  std::optional<Error> error;
};

// The entries of the directory at path, without "." and "..", in the order the directory
// gives them. A failure keeps the entries read before it. Errors:
//   "open PATH: reason"                     the directory cannot be opened
//   "cannot read directory PATH: reason"    reading its entries failed part-way
DirListing ListDirectory(const std::string& path, EntryTypes types = EntryTypes::kAsListed);

}  // namespace vesko
