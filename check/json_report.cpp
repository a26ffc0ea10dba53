/*
 * Turns a finished list of check results into two report texts, JSON and JUnit XML, and writes no
 * file itself. Each builder walks the results once, adding up totals while it appends one entry
 * per result to a growing string, then wraps that string in a header holding the totals. The
 * header has to be put together last, since the totals are known only after the walk. Text bound
 * for JSON goes through JsonString, text for XML through Escaped. Both builders follow each
 * result's check pointer, so it must be set, for skipped checks too.
 */
#include "json_report.h"

#include "hostkit/wide_text.h"

#include <cstdio>

namespace {

// A JSON array of strings; an empty list gives "[]".
std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

} // namespace

std::string ResultsAsJson(const std::string& plugin, int level, unsigned seed,
                          const std::vector<CheckResult>& results) {
    int passed = 0, failed = 0, skipped = 0;
    std::string checks;
    for (const CheckResult& r : results) {
        // A comparison adds 1 when true and 0 when false.
        passed += r.verdict == "PASS";
        failed += IsFailure(r);
        skipped += r.verdict == "SKIP";
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.0f", r.milliseconds);
        // The separator goes before each object but the first, because JSON allows no comma after
        // the last one.
        checks += std::string(checks.empty() ? "" : ",\n") +
                  "    {\"name\": " + JsonString(r.check->name) +
                  ", \"level\": " + std::to_string(r.check->level) +
                  ", \"result\": " + JsonString(r.verdict) +
                  ", \"reason\": " + JsonString(r.reason) + ", \"milliseconds\": " + milliseconds +
                  ", \"warnings\": " + List(r.warnings) + ", \"figures\": " + List(r.infos) +
                  ", \"clause\": " + JsonString(ClauseName(r.check->clause)) +
                  ", \"run\": " + std::to_string(r.run) + "}";
    }
    return "{\n  \"plugin\": " + JsonString(plugin) + ",\n  \"level\": " + std::to_string(level) +
           ",\n  \"seed\": " + std::to_string(seed) + ",\n  \"passed\": " + std::to_string(passed) +
           ",\n  \"failed\": " + std::to_string(failed) +
           ",\n  \"skipped\": " + std::to_string(skipped) + ",\n  \"checks\": [\n" + checks +
           "\n  ]\n}\n";
}

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter beyond ASCII are negative and would
        // pass for control characters below 0x20. Seen as unsigned, 0xC3 is 195 and is kept.
        const auto code = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (code < 0x20 && c != '\n' && c != '\t')
            out += ' '; // XML 1.0 has no place for them
        else
            out += c;
    }
    return out;
}

} // namespace

std::string ResultsAsJunit(const std::string& plugin, unsigned seed,
                           const std::vector<CheckResult>& results) {
    int failed = 0, skipped = 0;
    double seconds = 0;
    std::string cases;
    // Results come run by run, so the last one carries the highest run number. Above 1, every test
    // case gets its run in its name, to keep the runs of one check apart.
    const bool repeated = !results.empty() && results.back().run > 1;
    for (const CheckResult& r : results) {
        failed += IsFailure(r);
        skipped += r.verdict == "SKIP";
        // Adds the unrounded times: three checks of 0.4 ms each print "0.000", yet their sum
        // prints "0.001".
        seconds += r.milliseconds / 1000;
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", r.milliseconds / 1000);
        const std::string name =
            std::string(r.check->name) + (repeated ? " (run " + std::to_string(r.run) + ")" : "");
        cases += "    <testcase classname=\"vucheck.level" + std::to_string(r.check->level) +
                 "\" name=\"" + Escaped(name) + "\" time=\"" + time + "\">\n";
        if (IsFailure(r))
            cases += "      <failure type=\"" + r.verdict + "\" message=\"" + Escaped(r.reason) +
                     "\"/>\n";
        else if (r.verdict == "SKIP")
            cases += "      <skipped message=\"" + Escaped(r.reason) + "\"/>\n";
        // A WARN gets neither a failure nor a skipped element, so its reason would be lost if it
        // did not lead the output text.
        std::string out = r.verdict == "WARN" ? "WARN " + r.reason + "\n" : "";
        for (const std::string& warning : r.warnings)
            out += "WARN " + warning + "\n";
        for (const std::string& info : r.infos)
            out += info + "\n";
        if (!out.empty())
            cases += "      <system-out>" + Escaped(out) + "</system-out>\n";
        cases += "    </testcase>\n";
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite "
           "name=\"vucheck " +
           Escaped(plugin) + " seed " + std::to_string(seed) + "\" tests=\"" +
           std::to_string(results.size()) + "\" failures=\"" + std::to_string(failed) +
           "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + time + "\">\n" +
           cases + "  </testsuite>\n</testsuites>\n";
}
