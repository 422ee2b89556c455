// Switches a client's locale to one that writes a decimal comma (and groups
// thousands: 1234.5 reads "1.234,5") for the helper's lifetime, where such a
// locale is installed, and restores the previous one afterwards. A client may
// switch the C library's locale (setlocale), the C++ global locale
// (std::locale::global), or both.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace kvn::test {

enum class LocaleScope { C, Cpp, Both };

class CommaDecimalLocale {
public:
    explicit CommaDecimalLocale(LocaleScope scope = LocaleScope::Both)
        : previous_c_(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_ALL, name) != nullptr &&
                std::string(std::localeconv()->decimal_point) == ",") {
                active_ = true;
                if (scope != LocaleScope::C) {
                    // A named global locale sets the C library's locale too.
                    previous_cpp_ = std::locale::global(std::locale(name));
                    cpp_changed_ = true;
                }
                if (scope == LocaleScope::Cpp) {
                    std::setlocale(LC_ALL, previous_c_.c_str());
                }
                return;
            }
        }
        std::setlocale(LC_ALL, previous_c_.c_str());
    }
    ~CommaDecimalLocale() {
        if (cpp_changed_) {
            std::locale::global(previous_cpp_);
        }
        std::setlocale(LC_ALL, previous_c_.c_str());
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return active_; }

    static constexpr const char* kSkipReason =
        "no comma-decimal C locale installed (as root: localedef -i de_DE -f UTF-8 de_DE.UTF-8)";

private:
    std::string previous_c_;
    std::locale previous_cpp_;
    bool active_ = false;
    bool cpp_changed_ = false;
};

}  // namespace kvn::test
