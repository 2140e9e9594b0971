// Small value types shared by the test host's parts.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace testhost {

// Value every status word starts with, so that a test sees whether the
// library or a callback wrote it.
constexpr int kStatusUntouched = -424242;

// Status words the test host itself leaves in *status.
constexpr int kHostMissingDocument = 250001;  // a document that was never set
constexpr int kHostUnknownPassword = 250002;  // a password key without entry
constexpr int kHostProtocolError = 250003;    // a callback called out of order
constexpr int kHostBadArgument = 250004;      // a null pointer or index out of range

// A scripted host failure: the callback answers `result` and leaves `status`
// in the status word. result 0 means "do not fail".
struct Failure {
    unsigned result = 0;
    int status = 0;
    bool active() const { return result != 0; }
};

// What an export answered: its result and the status word afterwards.
struct Result {
    unsigned result = 0;
    int status = kStatusUntouched;
    bool statusTouched() const { return status != kStatusUntouched; }
};

// An answer copied into a buffer of the test host.
struct TextResult {
    unsigned result = 0;
    int status = kStatusUntouched;
    std::size_t needed = 0;
    // The answer: the buffer's text up to its first zero byte, or, when the
    // answer carries no terminator, the `needed` bytes (never more than the
    // buffer held). Empty unless the result was 0.
    std::string text;
    bool terminated = false;         // a zero byte followed the text inside the buffer
    bool untouched = true;           // no byte of the buffer was changed
    bool overrun = false;            // bytes past the buffer's size were changed
    std::vector<std::size_t> sizes;  // the buffer sizes handed over, in call order
    bool statusTouched() const { return status != kStatusUntouched; }
};

// One message of a getMessages answer or of a live status detail.
struct Message {
    int type = 0;          // 3 error, 2 warning, 1 information, 0 unknown severity
    std::string severity;  // the attribute text
    int code = 0;
    std::vector<std::string> parameters;

    static Message error(int code, std::vector<std::string> parameters = {});
    static Message warning(int code, std::vector<std::string> parameters = {});
    static Message information(int code, std::vector<std::string> parameters = {});

    // Type, code and parameters; the severity text follows from the type.
    bool operator==(const Message& other) const {
        return type == other.type && code == other.code && parameters == other.parameters;
    }
};

// "error 101 [dsn, user]": for failure output and the command-line host.
std::string describe(const Message& message);
std::string describe(const std::vector<Message>& messages);
std::ostream& operator<<(std::ostream& out, const Message& message);

}  // namespace testhost
