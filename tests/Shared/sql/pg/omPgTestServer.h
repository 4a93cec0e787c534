// Reaching the throwaway PostgreSQL server of a test run (scripts/pg-server.sh,
// started by CTest's om_pg fixture) and giving each test an empty schema of its
// own on it.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "omPg.h"

namespace om::testpg {

// The server's connection URI: OM_PG_URI when set, else the second line of the
// state file named by OM_PG_STATE (written by pg-server.sh); nothing without
// either.
inline std::optional<std::string> ServerUri() {
  if (const char* uri = std::getenv("OM_PG_URI"); uri != nullptr && *uri != '\0')
    return std::string(uri);
  const char* state = std::getenv("OM_PG_STATE");
  if (state == nullptr || *state == '\0') return std::nullopt;
  std::ifstream in(state);
  std::string dir, uri;
  if (!std::getline(in, dir) || !std::getline(in, uri) || uri.empty()) return std::nullopt;
  return uri;
}

inline constexpr const char* kNoServer =
    "no PostgreSQL server: run under CTest (fixture om_pg) or set OM_PG_URI";

// aBase (URI or key=value text) as key=value text with aKey set to aValue.
inline std::string ConnInfoWith(const std::string& aBase, const std::string& aKey,
                                const std::string& aValue) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(aBase.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return aBase;
  }
  auto quoted = [](const std::string& aText) {
    std::string out = "'";
    for (char c : aText) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  };
  std::string text;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (aKey == o->keyword || o->val == nullptr || o->val[0] == '\0') continue;
    text += std::string(o->keyword) + "=" + quoted(o->val) + " ";
  }
  PQconninfoFree(options);
  return text + aKey + "=" + quoted(aValue);
}

// Schemas made by this process, dropped when it ends.
class TSchemaRegistry {
 public:
  static TSchemaRegistry& Instance() {
    static TSchemaRegistry registry;
    return registry;
  }
  void Add(std::string aName) {
    std::lock_guard<std::mutex> guard(fLock);
    fNames.push_back(std::move(aName));
  }
  ~TSchemaRegistry() {
    auto uri = ServerUri();
    if (!uri || fNames.empty()) return;
    try {
      TomPgConnection admin(*uri);
      for (const std::string& name : fNames)
        admin.Execute("DROP SCHEMA IF EXISTS " + name + " CASCADE");
    } catch (const Exception&) {
      // The server's cluster is thrown away with the run anyway.
    }
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fNames;
};

// An empty schema of its own for one test; ConnInfo() reaches the server with
// that schema first on the search path, so unqualified table names land there.
class TPgTestSchema {
 public:
  // Creates the schema; Available() is false when no server is configured.
  TPgTestSchema() {
    auto uri = ServerUri();
    if (!uri) return;
    static std::atomic<int> counter{0};
    fName = "om_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    TomPgConnection admin(*uri);
    admin.Execute("CREATE SCHEMA " + fName);
    TSchemaRegistry::Instance().Add(fName);
    fConnInfo = ConnInfoWith(*uri, "options", "-csearch_path=" + fName);
  }
  bool Available() const { return !fConnInfo.empty(); }
  const std::string& ConnInfo() const { return fConnInfo; }
  const std::string& Name() const { return fName; }

 private:
  std::string fName;      // schema name, plain lower case
  std::string fConnInfo;  // key=value text; empty without a server
};

// The server's URI with aSchema first on the search path, for programs that
// are given a URI (Korvath); nothing without a server, or when the server is not
// given as a URI.
inline std::optional<std::string> SchemaUri(const TPgTestSchema& aSchema) {
  const auto base = ServerUri();
  if (!base || !aSchema.Available() || base->rfind("postgresql://", 0) != 0) return std::nullopt;
  return *base + (base->find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         aSchema.Name();
}

inline constexpr const char* kNoServerUri =
    "no PostgreSQL server given as a URI: run under CTest (fixture om_pg) or set OM_PG_URI";

}  // namespace om::testpg
