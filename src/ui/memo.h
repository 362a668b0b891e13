#pragma once

#include <string>

class QPlainTextEdit;

// Appends one line at the end of a memo.
void memo_add_line(QPlainTextEdit* memo, const std::string& line);
// Drops the oldest lines of a memo that holds more than its limit.
void memo_apply_limit(QPlainTextEdit* memo);
