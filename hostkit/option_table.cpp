#include "option_table.h"

#include "wide_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool IsOptionArgument(const char* argument) {
    return argument[0] == '-' && argument[1] == '-';
}

bool ReadDecimal(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && !std::isnan(value);
}

bool ReadWhole(const std::string& text, double most, unsigned& value) {
    // Ten digits hold every 32-bit number; more are refused before they could overflow.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (static_cast<double>(number) > most)
        return false;
    value = static_cast<unsigned>(number);
    return true;
}

namespace {

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

} // namespace

std::string NumberRangeText(double least, double most) {
    return "a number from " + NumberText(least) + " to " + NumberText(most);
}

std::string ChoicesText(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

std::vector<std::string> CommaParts(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty())
            parts.push_back(part);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

Utf8Arguments::Utf8Arguments(int argc, const wchar_t* const* argv) {
    for (int i = 0; i < argc; ++i)
        texts_.push_back(Utf8Text(argv[i]));
    for (const std::string& text : texts_)
        pointers_.push_back(text.c_str());
}
