/*
 * Turns a free-text unit name into a factor by matching its lower-cased text against regex tables,
 * then multiplies or divides a value by that factor. Pressure goes straight to findFactor. A flow
 * unit is first cut in two by splitUnit, and its volume and time parts each go through findFactor
 * before their factors are divided. Results, failures included, are kept in one shared cache keyed
 * by a number and the text as the caller spelled it. An unknown or overlong name gives nullopt at
 * each stage, and the converters pass that on.
 */
#include "foundation/units.h"

#include <regex>
#include <vector>

#include "foundation/factor_cache.h"
#include "foundation/no_destructor.h"

namespace kvn {
namespace {

using PatternTable = std::vector<std::pair<std::regex, double>>;

// Compiling a regex is costly, so it is done once per row here and the tables are only read
// afterwards. Rows keep their order, which match_factor relies on.
PatternTable make_table(std::initializer_list<std::pair<const char*, double>> rows) {
    PatternTable table;
    table.reserve(rows.size());
    for (const auto& [pattern, factor] : rows) {
        table.emplace_back(std::regex(pattern, std::regex::ECMAScript), factor);
    }
    return table;
}

// Each factor is the size of one unit in the base unit of its table: mbar, microlitres or minutes.
// One psi is 68.9476 mbar, and one second is 1/60 minute.
struct UnitTables {
    PatternTable pressure = make_table({
        {"^m(illi)?bar$", 1.0},
        {"^psi$", 68.9476},
        {"^(kpa)|(kilopascal)$", 10.0},
        {"^(hpa)|(hectopascal)$", 1.0},
        {"^pa(scal)?$", 0.01},
        {"^in(ch(es)?)?\\s?(of\\s)?(water|h2o)$", 2.4884},
        {"^in(ch(es)?)?\\s?(of\\s)?(mercury|hg)$", 33.8639},
        {"^(mm|millimeter(s)?)\\s?(of\\s)?(water|h2o)$", 0.098066},
        {"^(mm|millimeter(s)?)\\s?(of\\s)?(mercury|hg)$", 1.333224},
        {"^bar$", 1000.0},
        {"^atm(osphere(s)?)?$", 1013.25},
    });
    std::regex division{"(\\s*/\\s*|\\s*per\\s*)", std::regex::ECMAScript};
    // The micro sign is the single Latin-1 byte 0xB5, not its UTF-8 form.
    PatternTable volume = make_table({
        {"^(nanoliter(s)?)|(nl)$", 0.001},
        {"^(microliter(s)?)|(ul)|(\xB5l)?$", 1.0},
        {"^(milliliter(s)?)|(ml)$", 1000.0},
        {"^(liter(s)?)|(l)$", 1000000.0},
    });
    PatternTable time = make_table({
        {"^s(ec(ond)?(s)?)?$", 1.0 / 60.0},
        {"^m(in(ute)?(s)?)?$", 1.0},
        {"^h(r|our)?(s)?$", 60.0},
        {"^day(s)?$", 1440.0},
    });
};

// A function-local static is built on first use, so a conversion made while another source file is
// still initialising its globals finds complete tables.
const UnitTables& tables() {
    static NoDestructor<UnitTables> instance;
    return *instance;
}
// Built at load, as the tables are meant to be, not by the first conversion.
const UnitTables& tables_at_load = tables();

// At most a few hundred kilobytes, whatever the callers name.
constexpr std::size_t kCachedTexts = 1024;
constexpr std::size_t kCachedTextBytes = kCachedTexts * kMaxUnitTextLength;

FactorCache& cache() {
    static NoDestructor<FactorCache> instance(kCachedTexts, kCachedTextBytes);
    return *instance;
}

const PatternTable* table_for(UnitType type) {
    switch (type) {
        case UnitType::Pressure: return &tables().pressure;
        case UnitType::Volume: return &tables().volume;
        case UnitType::Time: return &tables().time;
    }
    return nullptr;
}

// regex_match needs the whole text to fit, so an alternative that lacks its own ^ or $ still
// cannot match just a part of it.
std::optional<double> match_factor(const PatternTable& table, const std::string& lower) {
    for (const auto& [pattern, factor] : table) {
        if (std::regex_match(lower, pattern)) {
            return factor;
        }
    }
    return std::nullopt;
}

// Must differ from every UnitType value, since findFactor uses those (0 to 2) as keys in the same
// cache.
constexpr int kFlowKey = -1;  // cache key of whole flow-rate units

std::optional<double> compute_flow_factor(const std::string& unit) {
    const auto parts = splitUnit(unit);
    if (!parts) {
        return std::nullopt;
    }
    const auto v = findFactor(parts->first, UnitType::Volume);
    const auto t = findFactor(parts->second, UnitType::Time);
    if (!v || !t) {
        return std::nullopt;
    }
    // Microlitres per unit over minutes per unit gives ul/min: "ml/s" is 1000 / (1/60) = 60000,
    // and "ul/h" is 1 / 60.
    return *v / *t;
}

// Matching recurses once per character of the text, so a long text could
// exhaust the stack; no unit name comes anywhere near the bound.
bool too_long(const std::string& unit) { return unit.size() > kMaxUnitTextLength; }

// The length check comes before the cache, so an overlong text is never stored. A hit may itself
// hold nullopt, which spares an unknown unit a second round of matching.
std::optional<double> flow_factor(const std::string& unit) {
    if (too_long(unit)) {
        return std::nullopt;
    }
    if (auto cached = cache().find(kFlowKey, unit)) {
        return *cached;
    }
    const auto factor = compute_flow_factor(unit);
    cache().store(kFlowKey, unit, factor);
    return factor;
}

}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::optional<double> findFactor(const std::string& unit, const UnitType& type) {
    const PatternTable* table = table_for(type);
    if (table == nullptr || too_long(unit)) {
        return std::nullopt;
    }
    const int key = static_cast<int>(type);
    if (auto cached = cache().find(key, unit)) {
        return *cached;
    }
    // Only the matching sees lower case. The cache key keeps the caller's spelling, so "PSI" and
    // "psi" take two entries with the same factor.
    const auto factor = match_factor(*table, ascii_lower(unit));
    cache().store(key, unit, factor);
    return factor;
}

std::optional<std::pair<std::string, std::string>> splitUnit(const std::string& unit) {
    if (too_long(unit)) {
        return std::nullopt;
    }
    // The match results point into this string, so it must be a named local that lives until both
    // parts have been copied out.
    const std::string lower = ascii_lower(unit);
    std::smatch m;
    if (!std::regex_search(lower, m, tables().division)) {
        return std::nullopt;
    }
    // The divider pattern takes in the spaces around it, so "ul / min" gives "ul" and "min". A
    // second divider stays in the time part, which then matches no time unit.
    return std::make_pair(m.prefix().str(), m.suffix().str());
}

std::optional<double> Tool_Convert_from_ulmin(double flow, const std::string& unit) {
    const auto f = flow_factor(unit);
    if (!f) return std::nullopt;
    // Dividing undoes Tool_Convert_to_ulmin: 2000 ul/min in "ml/min" is 2000 / 1000 = 2. The
    // tables hold no zero factor, so the divisor is never zero.
    return flow / *f;
}

std::optional<double> Tool_Convert_to_ulmin(double flow, const std::string& unit) {
    const auto f = flow_factor(unit);
    if (!f) return std::nullopt;
    return *f * flow;
}

std::optional<double> Tool_Convert_from_mbar(double mbar, const std::string& unit) {
    const auto p = findFactor(unit, UnitType::Pressure);
    if (!p) return std::nullopt;
    return mbar / *p;
}

std::optional<double> Tool_Convert_to_mbar(double value, const std::string& unit) {
    const auto p = findFactor(unit, UnitType::Pressure);
    if (!p) return std::nullopt;
    return *p * value;
}

}  // namespace kvn
