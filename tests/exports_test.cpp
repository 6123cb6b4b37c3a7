/// What each shared library exports, read with `nm -DC --defined-only`.
///
/// The rule: an in-process server (the engine, the components, VauxTap and every other library
/// registered as a server) exports exactly its four entry points; a device back-end module (the
/// virtual deck) exports them and what its sources mark with PLATFORM_API. The platform library exports
/// only what its sources mark with PLATFORM_API: every exported symbol is a member of a marked
/// class (its functions, vtable, typeinfo, statics), a marked function, or a template instance
/// of the standard library (libstdc++ declares its namespace with default visibility), beside
/// the linker's own section markers. Nothing of the format code it links statically, nothing
/// of its unmarked classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The demangled names of the symbols a library defines in its dynamic symbol table.
std::vector<std::string> ExportedSymbols(const std::string& library) {
    const std::string command = "nm -DC --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return {};
    std::vector<std::string> names;
    char line[8192];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "<address> <type> <name>"
        const auto first = text.find(' ');
        const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second == std::string::npos) continue;
        names.push_back(text.substr(second + 1));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

/// The libraries a library or program names as NEEDED in its dynamic section.
std::vector<std::string> NeededLibraries(const std::string& file) {
    const std::string command = "readelf -dW '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return {};
    std::vector<std::string> needed;
    char line[8192];
    while (fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        if (text.find("(NEEDED)") == std::string::npos) continue;
        const auto open = text.find('['), close = text.rfind(']');
        if (open != std::string::npos && close > open)
            needed.push_back(text.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return needed;
}

/// The qualified name a symbol stands for: without "vtable for" and the like, without the
/// parameter list, the return type of a template function or an ABI tag.
std::string QualifiedName(std::string symbol) {
    static const char* const kPrefixes[] = {"typeinfo name for ",    "typeinfo for ",
                                            "vtable for ",           "VTT for ",
                                            "non-virtual thunk to ", "virtual thunk to ",
                                            "guard variable for ",   "construction vtable for "};
    for (bool again = true; again;) {
        again = false;
        for (const char* prefix : kPrefixes) {
            if (symbol.starts_with(prefix)) {
                symbol.erase(0, std::char_traits<char>::length(prefix));
                again = true;
            }
        }
    }
    // Cut at the parameter list and drop a return type: both at template depth 0.
    int depth = 0;
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const char c = symbol[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (depth != 0) continue;
        if (c == '(' && symbol.compare(i, 20, "(anonymous namespace)") != 0) {
            symbol.resize(i);
            break;
        }
        if (c == ' ' && symbol.compare(nameStart, 8, "operator") != 0 &&
            symbol.compare(i + 1, 8, "operator") != 0)
            nameStart = i + 1;
    }
    symbol.erase(0, nameStart);
    for (std::size_t tag; (tag = symbol.find("[abi:")) != std::string::npos;)
        symbol.erase(tag, symbol.find(']', tag) - tag + 1);
    return symbol;
}

/// The components of a qualified name, each without its template arguments.
std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts(1);
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (depth > 0 || c == '>') continue;
        if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            parts.emplace_back();
            ++i;
            continue;
        }
        if (c != '<') parts.back() += c;
    }
    return parts;
}

/// The classes and functions marked PLATFORM_API in the platform's sources.
struct MarkedApi {
    std::set<std::string> classes;
    std::set<std::string> functions;
};

MarkedApi ReadMarks(const std::filesystem::path& root) {
    static const std::regex kClass(R"((?:class|struct)\s+PLATFORM_API\s+(\w+))");
    static const std::regex kFunction(R"(PLATFORM_API\s+[^;{}()]*?\b(\w+)\s*\()");
    MarkedApi api;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        if (entry.path().string().find("/tests/") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator m(source.begin(), source.end(), kClass), end; m != end; ++m)
            api.classes.insert((*m)[1]);
        for (std::sregex_iterator m(source.begin(), source.end(), kFunction), end; m != end; ++m)
            if ((*m)[1] != "PLATFORM_API") api.functions.insert((*m)[1]);
    }
    return api;
}

/// Why a platform export breaks the rule ("" when it keeps it).
std::string Breach(const std::string& symbol, const MarkedApi& api) {
    // Defined by the linker, not by our code.
    static const std::set<std::string> kLinkerSymbols = {"__bss_start", "_edata", "_end", "_init",
                                                         "_fini"};
    if (kLinkerSymbols.contains(symbol)) return "";
    const std::string name = QualifiedName(symbol);
    const std::vector<std::string> parts = Components(name);
    if (parts.front() == "std" || parts.front() == "__gnu_cxx") return "";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (api.classes.contains(parts[i])) return "";
    if (api.classes.contains(parts.back())) return "";
    if (api.functions.contains(parts.back())) return "";
    return name;
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ':');)
        if (!item.empty()) items.push_back(item);
    return items;
}

TEST(Exports, ServersExportExactlyTheirFourEntryPoints) {
    const std::vector<std::string> servers = Split(KT_SERVER_LIBRARIES);
    ASSERT_FALSE(servers.empty());
    for (const std::string& server : servers) {
        SCOPED_TRACE(server);
        EXPECT_THAT(ExportedSymbols(server),
                    testing::UnorderedElementsAre("DllCanUnloadNow", "DllGetClassObject",
                                                  "DllRegisterServer", "DllUnregisterServer"));
    }
}

TEST(Exports, PlatformExportsOnlyItsMarkedApi) {
    const MarkedApi api = ReadMarks(std::filesystem::path(KT_SOURCE_DIR) / "platform");
    ASSERT_TRUE(api.classes.contains("Filter"));
    ASSERT_TRUE(api.functions.contains("CoCreateInstance"));
    const std::vector<std::string> symbols = ExportedSymbols(KT_PLATFORM_LIBRARY);
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> breaches;
    for (const std::string& symbol : symbols)
        if (std::string why = Breach(symbol, api); !why.empty()) breaches.insert(why);
    EXPECT_THAT(breaches, testing::IsEmpty());
}

TEST(Exports, BackEndModulesExportTheirEntryPointsAndTheirMarkedApi) {
    const MarkedApi api = ReadMarks(std::filesystem::path(KT_SOURCE_DIR) / "platform");
    const std::set<std::string> entryPoints = {"DllCanUnloadNow", "DllGetClassObject",
                                               "DllRegisterServer", "DllUnregisterServer"};
    const std::vector<std::string> modules = Split(KT_API_SERVER_LIBRARIES);
    ASSERT_FALSE(modules.empty());
    for (const std::string& module : modules) {
        SCOPED_TRACE(module);
        const std::vector<std::string> symbols = ExportedSymbols(module);
        std::set<std::string> breaches;
        for (const std::string& entry : entryPoints)
            if (std::find(symbols.begin(), symbols.end(), entry) == symbols.end())
                breaches.insert("missing " + entry);
        for (const std::string& symbol : symbols)
            if (!entryPoints.contains(symbol))
                if (std::string why = Breach(symbol, api); !why.empty()) breaches.insert(why);
        EXPECT_THAT(breaches, testing::IsEmpty());
    }
}

TEST(Exports, TheFfmpegModuleExportsOnlyItsEntryTable) {
    EXPECT_THAT(ExportedSymbols(KT_FFMPEG_MODULE), testing::ElementsAre("kt_ffmpeg_entries"));
}

// FFmpeg's container formats (libavformat and the libraries it brings) are loaded only with the
// FFmpeg module, when a file that is not DV is probed.
TEST(Exports, OnlyTheFfmpegModuleLinksTheContainerFormats) {
    const auto linksFormats = [](const std::string& file) {
        const std::vector<std::string> needed = NeededLibraries(file);
        EXPECT_FALSE(needed.empty()) << file;
        return std::any_of(needed.begin(), needed.end(), [](const std::string& library) {
            return library.starts_with("libavformat.");
        });
    };
    EXPECT_TRUE(linksFormats(KT_FFMPEG_MODULE));
    std::vector<std::string> starters = Split(KT_SERVER_LIBRARIES);
    starters.push_back(KT_PLATFORM_LIBRARY);
    starters.push_back(KT_CLI_PROGRAM);
    for (const std::string& file : starters) EXPECT_FALSE(linksFormats(file)) << file;
}

TEST(Exports, TheRuleTellsMarkedFromUnmarked) {
    const MarkedApi api{{"Filter"}, {"CoCreateInstance"}};
    const struct {
        const char* symbol;
        bool allowed;
    } cases[] = {
        {"kt::media::Filter::Stop()", true},
        {"vtable for kt::media::Filter", true},
        {"non-virtual thunk to kt::media::Filter::Release()", true},
        {"CoCreateInstance(GUID const&, IUnknown*, unsigned int, GUID const&, void**)", true},
        {"std::vector<int, std::allocator<int> >::~vector()", true},
        {"void std::deque<int, std::allocator<int> >::_M_push_back_aux<int>(int&&)", true},
        {"formats::DvAviReader::open(std::__cxx11::basic_string<char> const&)", false},
        {"kt::media::DvSplitter::Receive(IMediaSample*)", false},
        {"long kt::media::Hidden<kt::media::Filter>(int)", false},
        {"typeinfo for kt::media::deck::TapeImage", false},
        {"kt::media::Name[abi:cxx11](GUID const&)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Breach(c.symbol, api).empty(), c.allowed) << c.symbol;
}

}  // namespace
