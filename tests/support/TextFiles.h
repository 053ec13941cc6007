#pragma once
// Reading what a program wrote, for the end-to-end tests: lines of a text, a whole file, the
// fields of a CSV line without quoted separators.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport
{

inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> csvFields(const std::string& line)
{
    std::vector<std::string> result;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        result.push_back(field);
    if (!line.empty() && line.back() == ',')
        result.push_back("");
    return result;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace testsupport
