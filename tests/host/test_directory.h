// A fresh directory directly under /tmp for a host services test, and the
// DOS path that names it on drive C: (its name upper-cased, as
// C:\TMP\HSXXXXXX\).
#pragma once

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>

#include <string>

struct TestDirectory {
    std::string host;
    std::string dos;

    void make() {
        char tmpl[] = "/tmp/hsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        host = tmpl;
        std::string upper = host.substr(5);
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        dos = "C:\\TMP\\" + upper + "\\";
    }
    void remove() const { (void)!system(("rm -rf " + host).c_str()); }
};
