// Cases of the web-platform-tests URL data, loaded from the copy in data/.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sash::url::testing {

// One object of a data file, with a test name made of its index and input.
// The data is shared: the test framework copies each parameter several
// times, and every test process builds all of them.
struct WptCase {
  std::string name;
  std::shared_ptr<const nlohmann::json> data;
};

inline void PrintTo(const WptCase& c, std::ostream* os) { *os << c.data->dump(); }

// The object entries of `file` (in tests/url/data); comment
// strings are skipped. A file that cannot be read gives one case whose data
// holds "load_error", so the failure shows up as a test.
std::vector<WptCase> load_wpt_cases(const std::string& file);

// A field as text, or nullopt when it is absent or null.
std::optional<std::string> text_field(const nlohmann::json& j, const char* key);

}  // namespace sash::url::testing
