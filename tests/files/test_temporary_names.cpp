// Our temporaries' names as the replacement makes them and as every later
// step recognises them: a working copy (written without a sync) is only ever
// one of ours, and what a replacement leaves behind is always taken for ours.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "files/Directory.h"
#include "files/Replacement.h"
#include "files/TemporaryNames.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The temporary a replacement of path begins, and whether the target counts
// as a working copy; the temporary is removed again.
struct Begun {
    std::string temp;
    bool workingCopy = false;
};

Begun begin(const std::string& path) {
    durable_file file;
    Begun out;
    EXPECT_EQ(durable_begin(&file, path.c_str(), 0600, durable::Target::Edited), 1) << file.error;
    out.temp = file.temp;
    out.workingCopy = file.working_copy != 0;
    durable_abort(&file, nullptr);
    return out;
}

} // namespace

TEST(TemporaryNames, WhatTheReplacementMakesIsRecognisedAsOurs) {
    TempDir dir;
    TempDir elsewhere;
    const std::string keyfile = dir.file("Wired connection 1.nmconnection");
    writeFile(keyfile, "[connection]\n");
    const std::string linked = elsewhere.file("wlan0.nmconnection");
    writeFile(linked, "[connection]\n");
    const std::string link = dir.file("wlan0.nmconnection");
    ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);

    // A keyfile's temporary is a working copy's name, and so is the
    // temporary of a working copy; beside a linked file it carries that
    // file's name.
    const Begun plain = begin(keyfile);
    const std::string plainName = durable::baseNameOf(plain.temp);
    EXPECT_EQ(durable::directoryOf(plain.temp), dir.path());
    EXPECT_TRUE(durable::isWorkingCopyName(plainName)) << plainName;
    EXPECT_TRUE(durable::isTemporaryOf(plainName, DURABLE_TEMP_STEM)) << plainName;
    EXPECT_TRUE(durable_is_temporary(plain.temp.c_str()));
    EXPECT_FALSE(plain.workingCopy);

    writeFile(plain.temp, "[connection]\n");
    const Begun ofCopy = begin(plain.temp);
    EXPECT_TRUE(durable::isWorkingCopyName(durable::baseNameOf(ofCopy.temp))) << ofCopy.temp;
    EXPECT_TRUE(ofCopy.workingCopy);
    ASSERT_EQ(::unlink(plain.temp.c_str()), 0);

    const Begun beside = begin(link);
    EXPECT_EQ(durable::directoryOf(beside.temp), elsewhere.path());
    char stem[NAME_MAX + 1];
    durable_temp_stem(link.c_str(), linked.c_str(), stem);
    EXPECT_STREQ(stem, DURABLE_PREFIX "wlan0.nmconnection.");
    EXPECT_TRUE(durable::isTemporaryOf(durable::baseNameOf(beside.temp), stem)) << beside.temp;
    EXPECT_TRUE(durable_is_temporary(beside.temp.c_str()));
    EXPECT_FALSE(beside.workingCopy);

    // A link to a name of ours is followed, and the file it points to is
    // synced like any other.
    const std::string ours = elsewhere.file(DURABLE_TEMP_STEM "AbC123");
    writeFile(ours, "[connection]\n");
    const std::string linkToOurs = dir.file("eth0.nmconnection");
    ASSERT_EQ(::symlink(ours.c_str(), linkToOurs.c_str()), 0);
    EXPECT_FALSE(begin(linkToOurs).workingCopy);
    EXPECT_TRUE(begin(ours).workingCopy);
}

// Only our exact forms count: a profile, our other files and near misses are
// never taken for a working copy, which would go unsynced.
TEST(TemporaryNames, NothingElseIsTakenForOurs) {
    struct Case {
        const char* name;
        bool temporary;   // durable_is_temporary: written without a sync
        bool workingCopy; // isWorkingCopyName: ".orvik-tmp-" and six
    };
    const Case cases[] = {
        {".orvik-tmp-AbC123", true, true},
        {".orvik-tmp-000000", true, true},
        {".orvik-wlan0.nmconnection.zZ09aA", true, false},
        {"/some/dir/.orvik-tmp-AbC123", true, false},
        {"Wired connection 1.nmconnection", false, false},
        {"eth0.nmconnection.AbC123", false, false},
        {".orvik-intent", false, false},
        {".orvik-save", false, false},
        {".orvik-tmp-AbC12", false, false},
        {".orvik-tmp-AbC12~", false, false},
        {".orvik-tmp-AbC1234", false, false},
        {".orvik-tmp-AbC-12", false, false},
        {".orvik-tmp-AbC12.", false, false},
        {".orvik-AbC123", false, false},
        {".orvik.tmp-AbC123", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(durable_is_temporary(c.name) != 0, c.temporary);
        EXPECT_EQ(durable::isWorkingCopyName(c.name), c.workingCopy);
    }
}

// The engine's own temporary: the target's name with its last character
// replaced by '~', refused for a name that would be its own temporary.
TEST(TemporaryNames, TheEnginesTildeNameAndItsLeftovers) {
    char temp[64];
    ASSERT_EQ(durable_tilde_name("/d/eth0.nmconnection", temp), 1);
    EXPECT_STREQ(temp, "/d/eth0.nmconnectio~");
    EXPECT_EQ(durable_tilde_name("/d/backup~", temp), 0);
    EXPECT_EQ(durable_tilde_name("", temp), 0);

    const std::set<std::string> names = {"eth0.nmconnection", "eth0.nmconnectio~", "notes~",
                                         "profile", "profil~"};
    EXPECT_TRUE(durable::isEngineTemporary("eth0.nmconnectio~", names));
    // A keyfile's temporary whose keyfile is gone still ends in ".nmconnectio~".
    EXPECT_TRUE(durable::isEngineTemporary("gone.nmconnectio~", names));
    EXPECT_FALSE(durable::isEngineTemporary("notes~", names));
    EXPECT_TRUE(durable::isEngineTemporary("profil~", names));
    EXPECT_FALSE(durable::isEngineTemporary("~", names));
    EXPECT_TRUE(durable::isTemporaryOf(".orvik-tmp-AbC12~", DURABLE_TEMP_STEM));
    EXPECT_FALSE(durable::isTemporaryOf(".orvik-tmp-AbC1~", DURABLE_TEMP_STEM));
}
