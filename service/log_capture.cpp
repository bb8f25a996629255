#include "log_capture.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {
thread_local LogCapture *current = nullptr;
}  // namespace

LogCapture::LogCapture() : outer_(current)
{
    current = this;
}

LogCapture::~LogCapture()
{
    current = outer_;
}

std::string LogCapture::take()
{
    std::string t;
    t.swap(text_);
    return t;
}

void LogCapture::add(const char *message)
{
    if (!text_.empty())
        text_ += "; ";
    text_ += message;
}

// Stands in for the C library's syslog in this program (the library binds to the executable's
// definition first). %m works as before: the C library's printf knows it.
extern "C" void syslog(int priority, const char *format, ...)
{
    const int saved_errno = errno;
    va_list ap;
    if (current != nullptr) {
        char text[512];
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        current->add(text);
    }
    errno = saved_errno;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
