// Links that another user of a shared catalogue folder plants at the names
// a program writes in the current folder: each leads out of the folder, to
// a file of that user's or to a name where nothing is yet (dangling), or is
// a second name of a file outside. A program that never writes through
// them leaves the outside as it was.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/scratch.h"

namespace testing_support {

// A symbolic link to another user's file or to nothing, or a second name
// (a hard link) of another user's file.
enum class LinkTo { AnotherUsersFile, Nothing, SecondName };

inline constexpr LinkTo EveryLink[] = {LinkTo::AnotherUsersFile, LinkTo::Nothing, LinkTo::SecondName};

// The kind of link, as a test case's name.
inline const char* Name(LinkTo to) {
  switch (to) {
    case LinkTo::Nothing:
      return "Dangling";
    case LinkTo::SecondName:
      return "SecondName";
    default:
      return "ToAnotherUsersFile";
  }
}

class PlantedLinks {
 public:
  PlantedLinks() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rk-outside-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    outside_ = pattern;
  }
  ~PlantedLinks() {
    std::error_code ignored;
    std::filesystem::remove_all(outside_, ignored);
  }
  PlantedLinks(const PlantedLinks&) = delete;
  PlantedLinks& operator=(const PlantedLinks&) = delete;

  // A link at `name` in the current folder, in place of what was there.
  void Plant(const std::string& name, LinkTo to) {
    const std::filesystem::path target = outside_ / ("target-of-" + name);
    if (to != LinkTo::Nothing) {
      WriteFile(target, "another user's " + name + "\n");
      planted_[target.filename().string()] = ReadFile(target);
    }
    std::filesystem::remove(name);
    if (to == LinkTo::SecondName)
      std::filesystem::create_hard_link(target, name);
    else
      std::filesystem::create_symlink(target, name);
  }

  // Every file outside with the bytes it was planted with, and no other.
  ::testing::AssertionResult OutsideUnchanged() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(outside_))
      found[entry.path().filename().string()] = ReadFile(entry.path());
    if (found == planted_) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "outside the folder:";
    for (const auto& [name, bytes] : found) failure << "\n  " << name << ": " << bytes;
    return failure;
  }

 private:
  std::filesystem::path outside_;
  std::map<std::string, std::string> planted_;
};

}  // namespace testing_support
