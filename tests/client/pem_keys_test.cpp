#include "client/pem_keys.h"

#include <gtest/gtest.h>

#include <time.h>

#include <string>

using tav::tls::impl::without_keys;

namespace {

std::string block(std::string const & kind) {
    return "-----BEGIN " + kind + "-----\nQUJD\nREVG\n-----END " + kind + "-----\n";
}

std::string const certificate = block("CERTIFICATE");

/// The processor time of this thread, in seconds.
double spent() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

TEST(PemKeys, KeysOfAllKindsAreLeftOut) {
    for (char const * const kind : {"PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY"}) {
        EXPECT_EQ(without_keys(block(kind)), "");
        EXPECT_EQ(without_keys("of\n" + certificate + block(kind) + certificate + "and"),
                  "of\n" + certificate + certificate + "and")
            << kind;
    }
}

TEST(PemKeys, AllElseStaysAsItIs) {
    for (std::string const & text :
         {std::string(), std::string("\n"), std::string("no block"), certificate,
          block("EC PARAMETERS") + "\n\n" + block("X509 CRL"), std::string("-----BEGIN "),
          std::string("-----END PRIVATE KEY-----"), std::string("a\0b\r\n", 5)}) {
        EXPECT_EQ(without_keys(text), text);
    }
}

TEST(PemKeys, BlockBeginsAtTheBeginningOfALineAlone) {
    std::string const comment = "# see -----BEGIN PRIVATE KEY-----\n";
    EXPECT_EQ(without_keys(comment + certificate), comment + certificate);
    EXPECT_EQ(without_keys("-----BEGIN PRIVATE KEY-----\n# -----END PRIVATE KEY-----\nQUJD\n"), "");
}

TEST(PemKeys, KeyThatLacksItsEndTakesNoOtherBlock) {
    std::string const open = "-----BEGIN PRIVATE KEY-----\nQUJD\n";
    EXPECT_EQ(without_keys(open), "");
    EXPECT_EQ(without_keys(open + certificate), certificate);
    EXPECT_EQ(without_keys(open + block("PRIVATE KEY") + certificate), certificate);
}

TEST(PemKeys, TimeGrowsWithTheText) {
    std::string text;
    while (text.size() < 20000000) {
        text += certificate;
    }
    double const begin = spent();
    EXPECT_EQ(without_keys(text).size(), text.size());
    EXPECT_LT(spent() - begin, 5) << "seconds; with the square of the number of blocks it takes minutes";
}
