#pragma once

#include <string_view>

// Severity of one session-log line; the label is what the line carries between brackets.
enum class LogLevel { Info, Success, Warning, Error, Action, Separator };

constexpr std::string_view logLevelLabel(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Success: return "OK";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Action: return "ACTION";
    case LogLevel::Separator: return "SEP";
    }
    return "INFO";
}
