/* The documents' protocol tables against tavrin/protocol.h: README.md and
 * docs/protocol.md list every message type and result code with the
 * header's byte and name, in its order, and nothing else. The build copies
 * both documents beside the test. */
#include <tavrin/protocol.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string bin_dir()
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string dir = self;
    return dir.substr(0, dir.find_last_of('\\') + 1);
}

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|'); /* before the first bar */
    while (std::getline(in, cell, '|')) {
        size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(" \r");
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out;
}

/* Table rows whose first cell starts with one of the markers: "0x" for the
 * message types, a digit or '-' for the result codes. Each row becomes its
 * first columns joined by spaces. */
std::vector<std::string> table_rows(const std::string& path, bool result_table)
{
    std::vector<std::string> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "| ") != 0)
            continue;
        std::vector<std::string> c = cells(line);
        if (c.size() < 3 || c[0].empty())
            continue;
        /* A result code is a whole decimal number; a numbered step ("1. ...") is none. */
        const size_t digits = c[0][0] == '-' ? 1 : 0;
        bool code_row = c[0].size() > digits && c[0].find_first_not_of("0123456789", digits) == std::string::npos;
        bool type_row = c[0].compare(0, 2, "0x") == 0;
        if (result_table && code_row)
            rows.push_back(c[0] + " " + c[1] + " " + c[2]);
        else if (!result_table && type_row)
            rows.push_back(c[0] + " " + c[1]);
    }
    return rows;
}

std::string hex_byte(int value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

#define TYPE_ROW(value, name, text) hex_byte(value) + " `" #name "`",
#define RESULT_ROW(value, name, text) std::to_string(value) + " " + hex_byte(value) + " `" #name "`",

TEST(ProtocolDocs, TablesMatchTheHeader)
{
    const std::vector<std::string> types = {TAVRIN_MESSAGE_TYPES(TYPE_ROW)};
    const std::vector<std::string> results = {TAVRIN_RESULT_CODES(RESULT_ROW)};
    for (const char* doc : {"README.md", "protocol.md"}) {
        SCOPED_TRACE(doc);
        std::string path = bin_dir() + "docs\\" + doc;
        ASSERT_TRUE(std::ifstream(path).good()) << path;
        EXPECT_EQ(types, table_rows(path, false));
        EXPECT_EQ(results, table_rows(path, true));
    }
}

} // namespace
