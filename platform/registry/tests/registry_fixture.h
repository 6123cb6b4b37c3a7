/// A private registry store in a fresh temporary folder for each test, and small call helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

/// A value as read back: the call's result, the type and the bytes.
struct ReadValue {
    LONG rc = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::string data;
};

inline ReadValue Query(HKEY key, const char* name) {
    ReadValue v;
    DWORD size = 0;
    v.rc = RegQueryValueExA(key, name, nullptr, &v.type, nullptr, &size);
    if (v.rc != ERROR_SUCCESS) return v;
    v.data.resize(size);
    v.rc = RegQueryValueExA(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(v.data.data()),
                            &size);
    v.data.resize(size);
    return v;
}

/// The text of a REG_SZ value without its NUL, or "<error N>".
inline std::string QueryText(HKEY key, const char* name) {
    const ReadValue v = Query(key, name);
    if (v.rc != ERROR_SUCCESS) return "<error " + std::to_string(v.rc) + ">";
    return v.data.substr(0, v.data.find('\0'));
}

/// Stores text as REG_SZ with its terminating NUL, as the settings store does.
inline LONG SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD(text.size() + 1));
}

inline LONG SetBytes(HKEY key, const char* name, DWORD type, std::string_view bytes) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          DWORD(bytes.size()));
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kt-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        RegistryResetForTests(dir_.c_str());
    }
    void TearDown() override {
        RegistryResetForTests(nullptr);
        std::filesystem::remove_all(dir_);
    }

    /// Opens or creates path below root, failing the test when that fails.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        const LONG rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                        nullptr, &key, &disposition);
        EXPECT_EQ(rc, ERROR_SUCCESS) << path;
        return key;
    }

    std::string RootFile(const char* root) const { return dir_ + "/" + root + ".txt"; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    /// Replaces a file the way another program or an editor saving atomically would.
    static void ReplaceFile(const std::string& path, std::string_view text) {
        const std::string temp = path + ".editing";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(text.data(), std::streamsize(text.size()));
        }
        std::filesystem::rename(temp, path);
    }

    /// Names of the files in the store's folder that start with prefix.
    std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    std::string dir_;
};
