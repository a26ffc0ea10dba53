// A program's command line read against one table of its options. Each row
// names an option, what it takes and the member of the program's own options
// struct it fills; the reading is the same for every program of the house
// (vuhost, vucheck, the soak). A refusal names its problem, the option and
// the argument; the words a user reads are each program's own.
//
// Everything is read before anything is acted on, except past a row that
// ends the reading (a --help that answers at once).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class OptionTakes {
    Nothing,   // a switch: sets its flag
    Text,      // one value
    Decimal,   // one number, decimals and exponents allowed, from least to most
    Whole,     // one number of decimal digits alone, from least to most
    Choice,    // one of the row's names
    MaybeText, // the next argument, unless it is an option; sets its flag either way
    Texts,     // every argument up to the next option; sets its flag
    CommaList, // one value, its comma-separated parts (empty ones left out)
};

// An option is an argument that begins with "--".
bool IsOptionArgument(const char* argument);
// The whole text as a number (strtod's forms), nothing after it, not NaN.
bool ReadDecimal(const std::string& text, double& value);
// Decimal digits alone, at most ten of them, no more than `most`.
bool ReadWhole(const std::string& text, double most, unsigned& value);
// "a number from 1 to 1000", "a number from 0.1 to 86400".
std::string NumberRangeText(double least, double most);
// "vu, ppm1, ppm2, peak or true-peak".
std::string ChoicesText(const std::vector<std::string>& names);
// The comma-separated parts of `text`, the empty ones left out.
std::vector<std::string> CommaParts(const std::string& text);

template <typename Chosen> struct OptionChoice {
    const char* name;
    Chosen value;
};

// What a program's command line allows beside its options.
template <typename Options> struct OptionGrammar {
    // Where the one argument that is no option goes; nullptr: none is taken.
    std::string Options::*argument = nullptr;
    // Whether the argument after an option that takes a value is its value
    // even when it begins with "--" (or is then taken as a missing value).
    bool valueMayBeOption = false;
    bool emptyTextAllowed = false;
};

enum class OptionFault {
    None,
    UnknownOption,   // `option` is no row's
    UnknownArgument, // `value` is no option, and none (or no more) is taken
    MissingValue,    // `option` ends the line, or `value` is the option that followed it
    EmptyValue,      // `option` was given an empty value
    BadNumber,       // `value` is no number in `takes`
    BadChoice,       // `value` is none of `takes`
};

struct OptionProblem {
    OptionFault fault = OptionFault::None;
    std::string option;
    std::string value;
    std::string takes; // what the option takes, in words: NumberRangeText, ChoicesText
};

namespace option_reading {

inline bool Refuse(OptionProblem& problem, OptionFault fault, const std::string& option,
                   const std::string& value, const std::string& takes = {}) {
    problem = OptionProblem{fault, option, value, takes};
    return false;
}

// The value of the option at argv[i], which it moves past.
inline bool NextValue(int argc, const char* const* argv, int& i, bool valueMayBeOption,
                      std::string& value, OptionProblem& problem) {
    if (i + 1 >= argc)
        return Refuse(problem, OptionFault::MissingValue, argv[i], {});
    if (IsOptionArgument(argv[i + 1]) && !valueMayBeOption)
        return Refuse(problem, OptionFault::MissingValue, argv[i], argv[i + 1]);
    value = argv[++i];
    return true;
}

} // namespace option_reading

// One option. Built with the factories below; only the members of its kind
// are set. `Chosen` is the type a Choice row fills (an enum of the program's).
template <typename Options, typename Chosen = int> struct OptionRow {
    // Takes the option's value (the argument after it) into the options: one
    // function a kind, so a program's reading holds only the kinds its table
    // uses. False with the problem set.
    using TakeValue = bool (*)(const OptionRow& row, const OptionGrammar<Options>& grammar,
                               const std::string& value, Options& options, OptionProblem& problem);
    // Takes what follows the option at argv[i] as far as it goes, moving i past it.
    using TakeFollowing = void (*)(const OptionRow& row, int argc, const char* const* argv, int& i,
                                   Options& options);

    const char* name = nullptr;
    OptionTakes takes = OptionTakes::Nothing;
    TakeValue takeValue = nullptr;         // one value (Text, Decimal, Whole, Choice, CommaList)
    TakeFollowing takeFollowing = nullptr; // MaybeText, Texts
    bool Options::*flag = nullptr;         // set to flagValue whenever the option is given
    bool flagValue = true;
    std::string Options::*text = nullptr;
    double Options::*decimal = nullptr;
    unsigned Options::*whole = nullptr;
    std::vector<std::string> Options::*texts = nullptr;
    Chosen Options::*chosen = nullptr;
    const OptionChoice<Chosen>* choices = nullptr;
    std::size_t choiceCount = 0;
    double least = 0, most = 0;
    // A refusal's words for the numbers taken, where not NumberRangeText's.
    const char* range = nullptr;
    const char* alias = nullptr; // a second spelling ("-h")
    bool endsReading = false;

    static constexpr OptionRow Switch(const char* name, bool Options::*flag, bool value = true) {
        OptionRow row = Of(name, OptionTakes::Nothing);
        row.flag = flag;
        row.flagValue = value;
        return row;
    }
    static constexpr OptionRow Text(const char* name, std::string Options::*text) {
        OptionRow row = Of(name, OptionTakes::Text, TakeText);
        row.text = text;
        return row;
    }
    static constexpr OptionRow Decimal(const char* name, double Options::*decimal, double least,
                                       double most) {
        OptionRow row = Of(name, OptionTakes::Decimal, TakeNumber);
        row.decimal = decimal;
        return row.Within(least, most);
    }
    static constexpr OptionRow Whole(const char* name, unsigned Options::*whole, double least,
                                     double most) {
        OptionRow row = Of(name, OptionTakes::Whole, TakeNumber);
        row.whole = whole;
        return row.Within(least, most);
    }
    template <std::size_t N>
    static constexpr OptionRow Choice(const char* name, Chosen Options::*chosen,
                                      const OptionChoice<Chosen> (&choices)[N]) {
        OptionRow row = Of(name, OptionTakes::Choice, TakeChoice);
        row.chosen = chosen;
        row.choices = choices;
        row.choiceCount = N;
        return row;
    }
    static constexpr OptionRow CommaList(const char* name,
                                         std::vector<std::string> Options::*texts) {
        OptionRow row = Of(name, OptionTakes::CommaList, TakeCommaList);
        row.texts = texts;
        return row;
    }
    static constexpr OptionRow MaybeText(const char* name, bool Options::*flag,
                                         std::string Options::*text) {
        OptionRow row = Of(name, OptionTakes::MaybeText, nullptr, TakeMaybeText);
        row.flag = flag;
        row.text = text;
        return row;
    }
    static constexpr OptionRow Texts(const char* name, bool Options::*flag,
                                     std::vector<std::string> Options::*texts) {
        OptionRow row = Of(name, OptionTakes::Texts, nullptr, TakeTexts);
        row.flag = flag;
        row.texts = texts;
        return row;
    }

    constexpr OptionRow Alias(const char* second) const { return With(&OptionRow::alias, second); }
    constexpr OptionRow Given(bool Options::*given) const { return With(&OptionRow::flag, given); }
    constexpr OptionRow RangeWords(const char* words) const {
        return With(&OptionRow::range, words);
    }
    constexpr OptionRow EndsReading() const { return With(&OptionRow::endsReading, true); }

  private:
    static constexpr OptionRow Of(const char* name, OptionTakes takes, TakeValue value = nullptr,
                                  TakeFollowing following = nullptr) {
        OptionRow row;
        row.name = name;
        row.takes = takes;
        row.takeValue = value;
        row.takeFollowing = following;
        return row;
    }
    template <typename Member, typename Value>
    constexpr OptionRow With(Member OptionRow::*member, Value value) const {
        OptionRow row = *this;
        row.*member = value;
        return row;
    }
    constexpr OptionRow Within(double lowest, double highest) const {
        return With(&OptionRow::least, lowest).With(&OptionRow::most, highest);
    }

    static bool TakeText(const OptionRow& row, const OptionGrammar<Options>& grammar,
                         const std::string& value, Options& options, OptionProblem& problem) {
        if (value.empty() && !grammar.emptyTextAllowed)
            return option_reading::Refuse(problem, OptionFault::EmptyValue, row.name, value);
        options.*row.text = value;
        return true;
    }
    static bool TakeNumber(const OptionRow& row, const OptionGrammar<Options>&,
                           const std::string& value, Options& options, OptionProblem& problem) {
        double number = 0;
        unsigned whole = 0;
        const bool decimal = row.takes == OptionTakes::Decimal;
        const bool read = decimal ? ReadDecimal(value, number) : ReadWhole(value, row.most, whole);
        if (!decimal)
            number = whole;
        if (!read || number < row.least || number > row.most)
            return option_reading::Refuse(problem, OptionFault::BadNumber, row.name, value,
                                          row.range ? row.range
                                                    : NumberRangeText(row.least, row.most));
        if (decimal)
            options.*row.decimal = number;
        else
            options.*row.whole = whole;
        return true;
    }
    static bool TakeChoice(const OptionRow& row, const OptionGrammar<Options>&,
                           const std::string& value, Options& options, OptionProblem& problem) {
        std::vector<std::string> names;
        for (std::size_t c = 0; c < row.choiceCount; ++c) {
            if (value == row.choices[c].name) {
                options.*row.chosen = row.choices[c].value;
                return true;
            }
            names.push_back(row.choices[c].name);
        }
        return option_reading::Refuse(problem, OptionFault::BadChoice, row.name, value,
                                      ChoicesText(names));
    }
    static bool TakeCommaList(const OptionRow& row, const OptionGrammar<Options>&,
                              const std::string& value, Options& options, OptionProblem& problem) {
        std::vector<std::string>& list = options.*row.texts;
        for (const std::string& part : CommaParts(value))
            list.push_back(part);
        if (list.empty())
            return option_reading::Refuse(problem, OptionFault::EmptyValue, row.name, value);
        return true;
    }
    static void TakeMaybeText(const OptionRow& row, int argc, const char* const* argv, int& i,
                              Options& options) {
        if (i + 1 < argc && !IsOptionArgument(argv[i + 1]))
            options.*row.text = argv[++i];
    }
    static void TakeTexts(const OptionRow& row, int argc, const char* const* argv, int& i,
                          Options& options) {
        while (i + 1 < argc && !IsOptionArgument(argv[i + 1]))
            (options.*row.texts).push_back(argv[++i]);
    }
};

// Reads argv[1..] into `options` (which keeps what no option sets). False
// with `problem` set at the first argument refused.
template <typename Options, typename Chosen, std::size_t N>
bool ReadOptions(int argc, const char* const* argv, const OptionRow<Options, Chosen> (&rows)[N],
                 const OptionGrammar<Options>& grammar, Options& options, OptionProblem& problem) {
    using option_reading::Refuse;
    problem = OptionProblem{};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const OptionRow<Options, Chosen>* row = nullptr;
        for (const OptionRow<Options, Chosen>& candidate : rows)
            if (argument == candidate.name || (candidate.alias && argument == candidate.alias))
                row = &candidate;
        if (!row) {
            if (IsOptionArgument(argv[i]))
                return Refuse(problem, OptionFault::UnknownOption, argument, {});
            if (!grammar.argument || !(options.*grammar.argument).empty())
                return Refuse(problem, OptionFault::UnknownArgument, {}, argument);
            options.*grammar.argument = argument;
            continue;
        }
        if (row->flag)
            options.*row->flag = row->flagValue;
        if (row->endsReading)
            return true;
        if (row->takeFollowing)
            row->takeFollowing(*row, argc, argv, i, options);
        std::string value;
        if (row->takeValue &&
            (!option_reading::NextValue(argc, argv, i, grammar.valueMayBeOption, value, problem) ||
             !row->takeValue(*row, grammar, value, options, problem)))
            return false;
    }
    return true;
}

// The command line of wmain, whose arguments arrive as UTF-16, in UTF-8 as
// ReadOptions and the rest of the program take it.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, const wchar_t* const* argv);
    Utf8Arguments(const Utf8Arguments&) = delete; // Values() points into it
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;
    int Count() const { return static_cast<int>(pointers_.size()); }
    const char* const* Values() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};
