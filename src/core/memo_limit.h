#pragma once

// Each memo keeps its latest 200 lines: from 201 lines on, the oldest goes, again until 200 remain.
constexpr int kMemoLineLimit = 200;

// How many of the oldest lines a memo of `line_count` lines must lose.
inline int memo_lines_to_drop(int line_count) { return line_count > kMemoLineLimit ? line_count - kMemoLineLimit : 0; }
