// What mswconv says on standard error, and the terminal checks around it.
#pragma once

#include <cstdio>
#include <string>

namespace msw::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPartial = 3;

// A console or terminal the user reads.
bool isTerminal(std::FILE* file);

// `text` with no byte that could act on the user's terminal.
std::string printableMessage(const std::string& text);

// "mswconv: TEXT" on its own line, clearing the progress bar first; safe
// from any thread.
void message(const std::string& text);

// The progress bar's line, drawn over the last one, and its removal.
void drawBar(const std::string& line);
void clearBar();

// Says what is wrong with the command line; returns kExitUsage.
int usageError(const std::string& text);
// Says why nothing could be converted; returns kExitFailed.
int failure(const std::string& text);

}  // namespace msw::cli
