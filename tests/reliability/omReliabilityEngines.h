// The engines the reliability suite runs against, chosen by name: how to make a
// database for a test, open it as an IomDBEngine, and check its consistency with
// the engine's own means. The writer program and the tests share this table; an
// engine joins the kill test by adding one row. The two-process and full-disk
// tests are about a database file and run on SQLite only.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "omCore.h"

namespace om::reliability {

// One engine kind. Every function raises what the engine raises.
struct TReliabilityEngine {
  std::string_view Name;  // the writer's first argument
  // The location of a new, empty database for one test; file engines place it
  // under aScratchDir (which exists).
  std::string (*NewDatabase)(const std::filesystem::path& aScratchDir, std::string_view aName);
  // Removes what NewDatabase made; never raises.
  void (*DropDatabase)(const std::string& aLocation);
  // Opens the database at aLocation as the programs do: the engine is open when
  // this returns, or it raises.
  std::unique_ptr<IomDBEngine> (*Open)(const std::string& aLocation);
  // The engine's own consistency check of the database, which nobody may hold
  // open; the answer's lines, exactly {"ok"} when sound.
  std::vector<std::string> (*CheckIntegrity)(const std::string& aLocation);
};

// Every engine the suite runs against, SQLite first.
std::span<const TReliabilityEngine> ReliabilityEngines();
// The engine named aName; raises Exception for a name not in the table.
const TReliabilityEngine& FindReliabilityEngine(std::string_view aName);

}  // namespace om::reliability
