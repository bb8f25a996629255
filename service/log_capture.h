// The library's own log messages, caught on their way to syslog so that a failed call can carry
// them as its D-Bus error message.
//
// The library reports what went wrong only through syslog ("Failed to set motor target
// destination", "Pan position error: 497 usteps off") and returns a bare result code. The service
// defines syslog itself (log_capture.cpp): every message still goes to the system log through
// vsyslog, and while a LogCapture is open on the calling thread the message is also kept for it.
// Only the owner thread calls the library, so a capture sees exactly the messages of its calls.
#pragma once

#include <string>

class LogCapture {
public:
    LogCapture();   // starts collecting on this thread
    ~LogCapture();  // stops
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages so far, joined by "; " (empty when the library logged nothing).
    const std::string &text() const { return text_; }
    // Removes and returns them.
    std::string take();

    void add(const char *message);

private:
    std::string text_;
    LogCapture *outer_;
};
