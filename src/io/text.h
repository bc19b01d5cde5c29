// Bytes written so that they can be read on one line of a report.
#ifndef HASHPROBE_TEXT_H
#define HASHPROBE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes with line breaks, carriage returns, tabs, backslashes and double
// quotes written as \n, \r, \t, \\ and \", and every other control byte and
// every byte of 0x80 and above as \xNN.
std::string visible(std::string_view bytes);

// A word in double quotes, made visible; a word longer than `limit` bytes is
// cut there and its length given.
std::string quote(std::string_view word, std::size_t limit = 40);

// Values in a sentence: "1", "1 and 2", "1, 2 and 3", or with more than
// `most` of them "1, 2, 3 and 17 more".
std::string listed(const std::vector<std::string>& values, std::size_t most);

// A 32-bit value in hex with all eight digits: 0x00746163.
std::string hex32(std::uint32_t value);

// The bytes through their n-th line break, or all of them.
std::string_view lines(std::string_view bytes, int n);

#endif  // HASHPROBE_TEXT_H
