#include "wpt_cases.h"

#include <fstream>
#include <sstream>

#include "test_names.h"

namespace sash::url::testing {

namespace {

std::string case_name(std::size_t index, const std::string& input) {
  return "c" + std::to_string(index) + "_" + quilo::testing::name_part(input, 40);
}

// JSON escapes of lone surrogates stand for text that is not Unicode; the
// URL API sees U+FFFD in their place, so the loader does the same.
std::string without_lone_surrogates(const std::string& json) {
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    return i + 6 <= json.size() && json[i] == '\\' && json[i + 1] == 'u' && (json[i + 2] | 0x20) == 'd' &&
           (json[i + 3] | 0x20) >= lo && (json[i + 3] | 0x20) <= hi;
  };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] != 'u') {
      out.append(json, i, 2);  // any other escape, "\\" included
      ++i;
      continue;
    }
    if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(json, i, 12);  // a proper pair
      i += 11;
    } else if (surrogate_at(i, '8', 'f')) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<WptCase> load_wpt_cases(const std::string& file) {
  const std::string path = std::string(QUILO_WPT_DIR) + "/" + file;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json all = nlohmann::json::parse(without_lone_surrogates(text.str()), nullptr, false);
  if (!in || !all.is_array()) {
    return {WptCase{"load_error",
                    std::make_shared<const nlohmann::json>(nlohmann::json{{"load_error", "cannot read " + path}})}};
  }
  std::vector<WptCase> cases;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].is_object()) continue;
    std::string name = case_name(i, all[i].value("input", ""));
    cases.push_back(WptCase{std::move(name), std::make_shared<const nlohmann::json>(std::move(all[i]))});
  }
  return cases;
}

std::optional<std::string> text_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace sash::url::testing
