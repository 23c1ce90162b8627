#include "client/tls_setup.h"

#include "support/client_rig.h"
#include "support/folder.h"
#include "support/log_capture.h"
#include "support/memory_tls.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>

using namespace tav_test;
using tls::tls_policy;

namespace {

/// A policy under trial.
struct Trial {
    tls_policy policy;
    tls::connect_option option;

    Trial() { option.host = "gateway.example"; }

    std::unique_ptr<impl::tls_setup> setup() {
        option.set_tls_policy(policy);
        return std::make_unique<impl::tls_setup>("<t>", option);
    }
    /// Why it is refused; empty if it is not.
    std::string refusal() {
        try {
            setup();
            return std::string();
        } catch (impl::tls_policy_error const & e) {
            return e.what();
        }
    }
};

Trial withIdentity(std::string certificate, std::string key) {
    Trial out;
    out.policy.certificate_pem = std::move(certificate);
    out.policy.key_pem = std::move(key);
    return out;
}

Identity const & someone() {
    static Identity const the{CertificateSpec().forPurpose("clientAuth"), &Pki::the().root};
    return the;
}

/// A variable of the environment while it lives.
class Variable {
public:
    Variable(char const * name, std::string const & value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~Variable() { ::unsetenv(name_); }
    Variable(Variable const &) = delete;
    Variable & operator=(Variable const &) = delete;

private:
    char const * const name_;
};

} // namespace

TEST(TlsPolicy, FreshOneIsEmptyAndEachOptionMakesItOtherwise) {
    EXPECT_TRUE(tls_policy().empty());
    EXPECT_FALSE(tls_policy::safe().empty());
    std::vector<std::function<void(tls_policy &)>> const changes = {
        [](tls_policy & p) { p.check_name = true; },
        [](tls_policy & p) { p.expected_name = "a"; },
        [](tls_policy & p) { p.trusted_pem = "a"; },
        [](tls_policy & p) { p.trust_system = tls::system_trust_alone; },
        [](tls_policy & p) { p.crl_file = "a"; },
        [](tls_policy & p) { p.crl_pem = "a"; },
        [](tls_policy & p) { p.crl_check_chain = true; },
        [](tls_policy & p) { p.certificate_file = "a"; },
        [](tls_policy & p) { p.certificate_pem = "a"; },
        [](tls_policy & p) { p.key_file = "a"; },
        [](tls_policy & p) { p.key_pem = "a"; },
        [](tls_policy & p) { p.key_password = [] { return std::string(); }; },
        [](tls_policy & p) { p.min_version = tls::tls_1_3; },
        [](tls_policy & p) { p.max_version = tls::tls_1_3; },
        [](tls_policy & p) { p.ciphers = "a"; },
        [](tls_policy & p) { p.cipher_suites = "a"; },
        [](tls_policy & p) { p.security_level = 0; },
        [](tls_policy & p) { p.send_host_name = true; },
        [](tls_policy & p) { p.alpn = {"a"}; },
        [](tls_policy & p) { p.tcp_keep_alive_s = 1; },
        [](tls_policy & p) { p.tcp_keep_alive_interval_s = 1; },
        [](tls_policy & p) { p.tcp_keep_alive_probes = 1; },
        [](tls_policy & p) { p.tcp_user_timeout_ms = 1; },
        [](tls_policy & p) { p.key_log = [](char const *) {}; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        tls_policy p;
        changes[i](p);
        EXPECT_FALSE(p.empty()) << "change " << i;
    }
}

TEST(TlsPolicy, OptionKeepsACopy) {
    tls_policy p;
    p.expected_name = "a";
    tls::connect_option option;
    EXPECT_EQ(option.policy, nullptr);
    option.set_tls_policy(p);
    p.expected_name = "b";
    tls::connect_option const copy = option;
    EXPECT_EQ(copy.policy->expected_name, "a");
}

TEST(TlsPolicySetup, SpeaksTls12AloneUnlessAskedFor13) {
    Trial t;
    auto const plain = t.setup();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(plain->ssl_context().native_handle()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(plain->ssl_context().native_handle()), TLS1_2_VERSION);
    t.policy.max_version = tls::tls_1_3;
    EXPECT_EQ(SSL_CTX_get_max_proto_version(t.setup()->ssl_context().native_handle()), TLS1_3_VERSION);
    t.policy.min_version = tls::tls_1_3;
    EXPECT_EQ(SSL_CTX_get_min_proto_version(t.setup()->ssl_context().native_handle()), TLS1_3_VERSION);
    t.policy.max_version = tls::tls_1_2;
    EXPECT_EQ(t.refusal(), "tls policy: min_version is above max_version");
    t.policy.min_version = static_cast<tls::tls_version>(0x0301);
    EXPECT_EQ(t.refusal(), "tls policy: min_version 769: not from 771 to 772");
}

TEST(TlsPolicySetup, UnknownCiphersAreToldByName) {
    Trial t;
    t.policy.ciphers = "NO-SUCH";
    EXPECT_EQ(t.refusal(), "tls policy: ciphers NO-SUCH: no cipher match");
    t.option.cipher = "NOR-THIS";
    EXPECT_EQ(t.refusal(), "tls policy: cipher NOR-THIS: no cipher match");
    t.option.cipher = "AES128-GCM-SHA256";
    EXPECT_EQ(t.refusal(), "") << "the option's own list goes ahead";
    t.policy.cipher_suites = "TLS_NO_SUCH";
    EXPECT_EQ(t.refusal().rfind("tls policy: cipher_suites TLS_NO_SUCH: ", 0), 0u) << t.refusal();
    t.policy.cipher_suites = "TLS_CHACHA20_POLY1305_SHA256";
    EXPECT_EQ(t.refusal(), "");
    t.policy.security_level = 6;
    EXPECT_EQ(t.refusal(), "tls policy: security_level 6: not from 0 to 5");
}

TEST(TlsPolicySetup, ProtocolNamesHaveTheirLength) {
    Trial t;
    t.policy.alpn = {"im/1", ""};
    EXPECT_EQ(t.refusal(), "tls policy: alpn \"\": not of 1 to 255 bytes");
    t.policy.alpn = {std::string(256, 'a')};
    EXPECT_NE(t.refusal().find("not of 1 to 255 bytes"), std::string::npos);
    t.policy.alpn = {std::string(255, 'a')};
    EXPECT_EQ(t.refusal(), "");
}

TEST(TlsPolicySetup, NameIsNotCheckedAgainstNobody) {
    Trial t;
    t.policy.check_name = true;
    EXPECT_EQ(t.refusal(),
              "tls policy: check_name: no certificate is trusted: give ca, trusted_pem or trust_system");
    t.policy.expected_name = "other.example";
    EXPECT_EQ(t.refusal(),
              "tls policy: expected_name: no certificate is trusted: give ca, trusted_pem or trust_system");
    t.policy.trusted_pem = Pki::the().root.pem();
    EXPECT_EQ(t.refusal(), "");
    EXPECT_EQ(t.setup()->expected_name(), "other.example");
    EXPECT_TRUE(t.setup()->verifies());
}

TEST(TlsPolicySetup, NameThatNoCertificateCanHaveIsRefused) {
    Trial t;
    t.policy.trusted_pem = Pki::the().root.pem();
    for (std::string const & name :
         {std::string("a\0b", 3), std::string(".example"), std::string(256, 'a')}) {
        t.policy.expected_name = name;
        EXPECT_NE(t.refusal().find(": no name that a certificate can have"), std::string::npos)
            << t.refusal();
    }
    t.policy.check_name = true;
    t.policy.expected_name.clear();
    t.option.host = ".example";
    EXPECT_EQ(t.refusal(), "tls policy: check_name: host .example: no name that a certificate can have");
    t.policy.expected_name = "fe80::1%lo";
    EXPECT_EQ(t.setup()->expected_name(), "fe80::1");
    EXPECT_TRUE(t.setup()->expects_address());
}

TEST(TlsPolicySetup, TrustThatCantBeReadIsToldWithItsPlace) {
    Trial t;
    t.policy.trusted_pem = "no certificate at all";
    EXPECT_EQ(t.refusal(), "tls policy: trusted_pem: no certificate in it");
    t.policy.trusted_pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(t.refusal().rfind("tls policy: trusted_pem: bad certificate: ", 0), 0u) << t.refusal();
    t.policy.trusted_pem = Pki::the().root.pem() + t.policy.trusted_pem;
    EXPECT_EQ(t.refusal().rfind("tls policy: trusted_pem: bad certificate: ", 0), 0u) << t.refusal();

    t.policy.trusted_pem.clear();
    t.option.ca = "/nowhere/ca.pem";
    EXPECT_EQ(t.refusal(), "tls policy: ca /nowhere/ca.pem: No such file or directory");
    t.option.ca = "/nowhere/";
    EXPECT_EQ(t.refusal(), "tls policy: ca /nowhere/: No such file or directory");
    t.option.ca = "/proc/self/net";
    EXPECT_EQ(t.refusal(), "tls policy: ca /proc/self/net: it is no file");
    t.option.ca = "/proc/self/fd/";
    EXPECT_EQ(t.refusal(), "tls policy: ca /proc/self/fd/: nothing in it: no file whose name ends in \".0\"");
    TempFile const empty("");
    t.option.ca = empty.path();
    EXPECT_EQ(t.refusal(), "tls policy: ca " + empty.path() + ": no certificate in it");
}

TEST(TlsPolicySetup, FolderOfCertificatesIsTrustedAsTheOptionHasIt) {
    Folder const folder;
    folder.write("one.0", Pki::the().root.pem());
    folder.write("two.1", Pki::the().stranger.pem());
    Trial t;
    t.option.ca = folder.path() + "/";
    auto const made = t.setup();
    X509_STORE * const store = SSL_CTX_get_cert_store(made->ssl_context().native_handle());
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 1);
    EXPECT_TRUE(made->verifies());
}

TEST(TlsPolicySetup, SystemsStoreCountsAsAskedFor) {
    TempFile const system(Pki::the().stranger.pem());
    Variable const file("SSL_CERT_FILE", system.path());
    Variable const folder("SSL_CERT_DIR", "/nowhere");
    auto const trusted = [](Trial & t) {
        auto const made = t.setup();
        X509_STORE * const store = SSL_CTX_get_cert_store(made->ssl_context().native_handle());
        return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
    };
    Trial t;
    EXPECT_EQ(trusted(t), 0);
    t.policy.trust_system = tls::system_trust_alone;
    EXPECT_EQ(trusted(t), 1);
    EXPECT_TRUE(t.setup()->verifies());
    t.policy.trusted_pem = Pki::the().root.pem();
    EXPECT_EQ(trusted(t), 1) << "others are given";
    t.policy.trust_system = tls::system_trust_added;
    EXPECT_EQ(trusted(t), 2);
    t.policy.trust_system = static_cast<tls::system_trust>(3);
    EXPECT_EQ(t.refusal(), "tls policy: trust_system 3: not from 0 to 2");
}

TEST(TlsPolicySetup, SystemWithoutAStoreIsTold) {
    Variable const file("SSL_CERT_FILE", "/nowhere/cert.pem");
    Variable const folder("SSL_CERT_DIR", "/nowhere/certs");
    Trial t;
    t.policy.trust_system = tls::system_trust_alone;
    EXPECT_EQ(t.refusal(), "tls policy: trust_system: neither /nowhere/cert.pem nor /nowhere/certs is there");
}

TEST(TlsPolicySetup, RevocationListsAreReadOrRefused) {
    Trial t;
    t.policy.crl_check_chain = true;
    EXPECT_EQ(t.refusal(), "tls policy: crl_check_chain: neither crl_file nor crl_pem is given");
    t.policy.crl_pem = Pki::the().root.pem();
    EXPECT_EQ(t.refusal(), "tls policy: revocation lists are given, and no certificate is trusted: give ca, "
                           "trusted_pem or trust_system");
    t.policy.trusted_pem = Pki::the().root.pem();
    EXPECT_EQ(t.refusal(), "tls policy: crl_pem: no revocation list in it");
    t.policy.crl_pem = Pki::the().root.revocationList();
    EXPECT_EQ(t.refusal(), "");
    t.policy.crl_file = "/nowhere/list.pem";
    EXPECT_EQ(t.refusal(), "tls policy: crl_file /nowhere/list.pem: No such file or directory");
}

TEST(TlsPolicySetup, KeyHasToFitItsCertificate) {
    Identity const other{CertificateSpec().forPurpose("clientAuth"), &Pki::the().root};
    Identity const rsa{CertificateSpec().forPurpose("clientAuth").withRsa(2048), &Pki::the().root};
    EXPECT_EQ(withIdentity(someone().pem(), someone().keyPem()).refusal(), "");
    EXPECT_EQ(withIdentity(someone().keyPem() + someone().pem(), "").refusal(), "") << "both in one text";
    EXPECT_EQ(withIdentity(someone().pem(), other.keyPem()).refusal(),
              "tls policy: key_pem does not match certificate_pem: key values mismatch");
    EXPECT_EQ(withIdentity(someone().pem(), rsa.keyPem()).refusal(),
              "tls policy: key_pem does not match certificate_pem: key type mismatch");

    TempFile const certificate(someone().pem());
    TempFile const key(other.keyPem());
    Trial files;
    files.policy.certificate_file = certificate.path();
    files.policy.key_file = key.path();
    EXPECT_EQ(files.refusal(), "tls policy: key_file " + key.path() + " does not match certificate_file " +
                                   certificate.path() + ": key values mismatch");
    files.policy.key_pem = someone().keyPem();
    EXPECT_EQ(files.refusal(), "tls policy: key_file and key_pem are both given");
    files.policy.key_file.clear();
    EXPECT_EQ(files.refusal(), "");
}

TEST(TlsPolicySetup, IdentityThatCantBeReadIsToldByName) {
    EXPECT_EQ(withIdentity("", someone().keyPem()).refusal(),
              "tls policy: key_pem is given without a certificate");
    EXPECT_EQ(withIdentity(someone().pem(), "").refusal(),
              "tls policy: certificate_pem: no private key in it");
    EXPECT_EQ(withIdentity(someone().pem(), "words").refusal(), "tls policy: key_pem: no private key in it");
    EXPECT_EQ(withIdentity("words", someone().keyPem()).refusal(),
              "tls policy: certificate_pem: no certificate in it");
    std::string const broken = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(
        withIdentity(someone().pem(), broken).refusal().rfind("tls policy: key_pem: bad private key: ", 0),
        0u);
    Trial t = withIdentity(someone().pem(), "");
    t.policy.key_file = "/nowhere/key.pem";
    EXPECT_EQ(t.refusal(), "tls policy: key_file /nowhere/key.pem: No such file or directory");
    t.policy.certificate_file = "/nowhere/own.pem";
    EXPECT_EQ(t.refusal(), "tls policy: certificate_file and certificate_pem are both given");
}

TEST(TlsPolicySetup, PassPhraseIsAskedOnceAndOnlyForAnEncryptedKey) {
    for (std::string const & key : {someone().keyPem("secret"), someone().oldKeyPem("secret")}) {
        Trial t = withIdentity(someone().pem(), key);
        EXPECT_EQ(t.refusal(), "tls policy: key_pem: it is encrypted, and no key_password is given");
        int asked = 0;
        t.policy.key_password = [&asked] { return ++asked, std::string("secret"); };
        EXPECT_EQ(t.refusal(), "");
        EXPECT_EQ(asked, 1);
        t.policy.key_password = [] { return std::string("wrong"); };
        EXPECT_EQ(t.refusal(), "tls policy: key_pem: the pass phrase is wrong");
        t.policy.key_password = [] { return std::string(); };
        EXPECT_EQ(t.refusal(), "tls policy: key_pem: the pass phrase is wrong");
        t.policy.key_password = [] { return std::string(100000, 'x'); };
        EXPECT_EQ(t.refusal(), "tls policy: key_pem: the pass phrase is too long");
        t.policy.key_password = []() -> std::string { throw std::runtime_error("the vault is shut"); };
        EXPECT_EQ(t.refusal(), "tls policy: key_pem: key_password threw: the vault is shut");
    }
    Trial clear = withIdentity(someone().pem(), someone().keyPem());
    int asked = 0;
    clear.policy.key_password = [&asked] { return ++asked, std::string("secret"); };
    EXPECT_EQ(clear.refusal(), "");
    EXPECT_EQ(asked, 0);
}

TEST(TlsPolicySetup, WeakClientCertificateIsRefusedByTheLevel) {
    Identity const weak{CertificateSpec().forPurpose("clientAuth").withRsa(1024), &Pki::the().root};
    Trial t = withIdentity(weak.pem(), weak.keyPem());
    t.policy.security_level = 2;
    EXPECT_EQ(t.refusal(), "tls policy: certificate_pem: ee key too small");
    t.policy.security_level = 0;
    EXPECT_EQ(t.refusal(), "");
}

TEST(TlsPolicySetup, ServerIsToldAHostThatIsAName) {
    Trial t;
    EXPECT_EQ(t.setup()->server_name(), "");
    t.policy.send_host_name = true;
    EXPECT_EQ(t.setup()->server_name(), "gateway.example");
    t.option.host = "gateway.example.";
    EXPECT_EQ(t.setup()->server_name(), "gateway.example");
    for (char const * address : {"127.0.0.1", "::1", "fe80::1%lo"}) {
        t.option.host = address;
        EXPECT_EQ(t.setup()->server_name(), "") << address;
    }
    t.option.server_name = "front.example";
    EXPECT_EQ(t.setup()->server_name(), "front.example");
    t.option.server_name.clear();
    t.option.host = std::string(256, 'a');
    EXPECT_EQ(t.refusal(), "tls policy: send_host_name: a name of more than 255 bytes");
}

TEST(TlsPolicySetup, KeyLogSaysThatItIsOn) {
    LogCapture log;
    Trial t;
    t.setup();
    EXPECT_FALSE(log.contains("key log"));
    t.policy.key_log = [](char const *) {};
    t.setup();
    LogCapture::Record const line = log.find("<t> key log is on: who reads it can decrypt this connection");
    EXPECT_EQ(line.level, tavLogger::WARN);
    EXPECT_NE(line.text.find("[TLS.CLT]"), std::string::npos);
}

TEST(TlsPolicySetup, SocketIsWatchedAsAskedFor) {
    Trial t;
    t.policy.tcp_keep_alive_probes = 3;
    EXPECT_EQ(t.refusal(),
              "tls policy: tcp_keep_alive_interval_s and tcp_keep_alive_probes need tcp_keep_alive_s");
    t.policy.tcp_keep_alive_s = 40000;
    EXPECT_EQ(t.refusal(), "tls policy: tcp_keep_alive_s 40000: not from 0 to 32767");
    t.policy.tcp_keep_alive_s = 17;
    t.policy.tcp_keep_alive_interval_s = 5;
    t.policy.tcp_user_timeout_ms = -1;
    EXPECT_EQ(t.refusal(), "tls policy: tcp_user_timeout_ms -1: not from 0 to 2147483647");
    t.policy.tcp_user_timeout_ms = 4321;

    int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto const read = [socket](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(socket, level, name, &value, &size);
        return value;
    };
    EXPECT_FALSE(Trial().setup()->watch(socket));
    EXPECT_EQ(read(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    EXPECT_FALSE(t.setup()->watch(socket));
    EXPECT_EQ(read(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPIDLE), 17);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_USER_TIMEOUT), 4321);
    ::close(socket);
    EXPECT_EQ(t.setup()->watch(socket), std::errc::bad_file_descriptor);
}
