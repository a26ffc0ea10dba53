/*
 * Builds the JSON by joining strings, without a JSON library. One pass over the results both
 * counts the verdicts and appends an object per check, so the totals can stand ahead of the list
 * in the finished text. Free text goes through the quoting helper, so that a quote or line break
 * in a reason cannot end its string early.
 */
#include "json_report.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Through unsigned char, a byte such as 0xE9 stays above 0x20 and is copied as it is; a
        // signed char would make it negative and escape it.
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + Quoted(items[i]);
    return out + "]";
}

} // namespace

std::string ResultsAsJson(const std::string& plugin, int level, unsigned seed,
                          const std::vector<CheckResult>& results) {
    int passed = 0, failed = 0, skipped = 0;
    std::string checks;
    for (const CheckResult& r : results) {
        passed += r.verdict == "PASS";
        failed += IsFailure(r);
        skipped += r.verdict == "SKIP";
        char milliseconds[32];
        // Rounds to whole milliseconds, so 1234.6 is written as 1235.
        std::snprintf(milliseconds, sizeof milliseconds, "%.0f", r.milliseconds);
        checks += std::string(checks.empty() ? "" : ",\n") + "    {\"name\": " +
                  Quoted(r.check->name) + ", \"level\": " + std::to_string(r.check->level) +
                  ", \"result\": " + Quoted(r.verdict) + ", \"reason\": " + Quoted(r.reason) +
                  ", \"milliseconds\": " + milliseconds + ", \"warnings\": " + List(r.warnings) +
                  ", \"figures\": " + List(r.infos) + "}";
    }
    return "{\n  \"plugin\": " + Quoted(plugin) + ",\n  \"level\": " + std::to_string(level) +
           ",\n  \"seed\": " + std::to_string(seed) + ",\n  \"passed\": " +
           std::to_string(passed) + ",\n  \"failed\": " + std::to_string(failed) +
           ",\n  \"skipped\": " + std::to_string(skipped) + ",\n  \"checks\": [\n" + checks +
           "\n  ]\n}\n";
}
