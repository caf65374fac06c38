// The publisher check with OpenSSL's allocations failing, one at a time: a refused file is never
// accepted, an accepted file is accepted or refused, and nothing crashes or leaks (the leaks and
// the crashes are for AddressSanitizer to find).
//
// The program installs its own allocator for OpenSSL in main, before any other OpenSSL call.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launch/verify_publisher.h"
#include "platform/program_file.h"
#include "tests/launch/certificates.h"
#include "tests/support/run_tests.h"
#include "tests/support/test_support.h"
#include "tools/tidysign/signing.h"

namespace {

using namespace testing_support;

// OpenSSL's allocations, counted while the allocator is armed; the one numbered `fail_at` (from 1)
// fails, or with `fail_from` every one from that number on.
struct Allocations {
  bool armed = false;
  long count = 0;
  long fail_at = 0;
  long fail_from = 0;

  bool NextFails() {
    if (!armed)
      return false;
    ++count;
    return count == fail_at || (fail_from > 0 && count >= fail_from);
  }
};
Allocations allocations;

void* Allocate(std::size_t size, const char*, int) {
  return allocations.NextFails() ? nullptr : std::malloc(size);
}
void* Reallocate(void* block, std::size_t size, const char*, int) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return allocations.NextFails() ? nullptr : std::realloc(block, size);
}
void Release(void* block, const char*, int) {
  std::free(block);
}

// The allocations of one run of `check`: their number, with the one numbered `fail_at` failing.
long Counted(const std::function<void()>& check, long fail_at = 0, long fail_from = 0) {
  allocations = Allocations{true, 0, fail_at, fail_from};
  check();
  allocations.armed = false;
  return allocations.count;
}

constexpr char kAccepted[] = "Vistrel Software Co., Ltd.";

// The test's small trust store in the place of the system's bundle, for the life of the object.
class TestTrustStore {
 public:
  explicit TestTrustStore(const TempDir& dir)
      : bundle_("SSL_CERT_FILE", (dir / "roots.pem").string()),
        folder_("SSL_CERT_DIR", (dir / "no roots here").string()) {}

 private:
  ScopedEnv bundle_;
  ScopedEnv folder_;
};

class AllocationFailure : public testing::Test {
 protected:
  void SetUp() override {
    // A small trust store of the test's own, in the place of the system's bundle.
    CertSpec root_spec = Named("Test Root");
    root_spec.ca = true;
    root_ = MakeCert(root_spec, root_key_.get());
    WritePem(dir_ / "roots.pem", root_.get());
    CertSpec unknown_spec = Named("Unknown Root");
    unknown_spec.ca = true;
    unknown_root_ = MakeCert(unknown_spec, unknown_root_key_.get());
  }

  std::filesystem::path Signed(const std::string& name,
                               const std::vector<std::pair<X509*, EVP_PKEY*>>& signers,
                               const std::vector<X509*>& extra = {}, bool signer_certificates = true) {
    const std::filesystem::path file = dir_ / name;
    WriteFile(file, std::string(3000, 'p') + "program");
    tidysign::SignOptions options;
    for (const auto& [certificate, key] : signers)
      options.signers.push_back({certificate, key});
    options.extra_certificates = extra;
    options.signer_certificates = signer_certificates;
    EXPECT_EQ(tidysign::SignFile(file, options), "") << name;
    return file;
  }
  std::filesystem::path SelfSigned(const std::string& name, const CertSpec& spec) {
    Key key = MakeKey();
    Cert certificate = MakeCert(spec, key.get());
    return Signed(name, {{certificate.get(), key.get()}});
  }
  // Signed by a certificate under `issuer`, which the signature does not carry.
  std::filesystem::path SignedUnder(const std::string& name, X509* issuer, EVP_PKEY* issuer_key) {
    Key key = MakeKey();
    Cert certificate = MakeCert(Named(kAccepted), key.get(), issuer, issuer_key);
    return Signed(name, {{certificate.get(), key.get()}});
  }

  struct Fixture {
    const char* what;
    std::filesystem::path file;
    std::int32_t verdict;
  };

  // Every kind of file the check tells apart.
  std::vector<Fixture> Fixtures() {
    Key key = MakeKey();
    Cert accepted = MakeCert(Named(kAccepted), key.get());

    CertSpec server = Named(kAccepted);
    server.usage = Usage::kServerAuth;
    // The name is the e-mail address among the alternative names, not the subject's first
    // attribute, which holds an accepted name.
    CertSpec mail;
    mail.subject = {{NID_localityName, kAccepted}};
    mail.alt_email = "someone@example.org";

    std::vector<Fixture> fixtures = {
        {"an accepted name under a trusted root", SignedUnder("trusted", root_.get(), root_key_.get()), 1},
        {"an accepted name, self-signed", SelfSigned("self", Named(kAccepted)), 1},
        {"no signature", dir_ / "unsigned", 0},
        {"changed content", SelfSigned("changed", Named(kAccepted)), 0},
        {"a certificate for servers only", SelfSigned("server", server), 0},
        {"a name that is not accepted", SelfSigned("other", Named("Someone Else Ltd.")), 0},
        {"a chain that cannot be built", SignedUnder("chain", unknown_root_.get(), unknown_root_key_.get()),
         0},
        {"no certificate of its signer", Signed("bare", {{accepted.get(), key.get()}}, {}, false), 0},
        {"an accepted name only where the name is not taken from", SelfSigned("mail", mail), 0},
    };
    WriteFile(dir_ / "unsigned", std::string(3000, 'p'));
    std::string changed = ReadFile(dir_ / "changed");
    changed[10] ^= 1;
    WriteFile(dir_ / "changed", changed);
    return fixtures;
  }

  static std::int32_t Check(const std::filesystem::path& file) {
    const std::unique_ptr<platform::ProgramFile> program =
        platform::ProgramFile::Open(file.wstring().c_str());
    return program != nullptr ? VerifyPublisher(*program) : -1;
  }

  TempDir dir_;
  // The root of the test's trust store, and one that no store holds.
  Key root_key_ = MakeKey();
  Cert root_;
  Key unknown_root_key_ = MakeKey();
  Cert unknown_root_;
};

// Every allocation of one check fails in turn, with the test's trust store.
TEST_F(AllocationFailure, EachAllocationOfTheCheckFailingInTurn) {
  const TestTrustStore store(dir_);
  const auto started = std::chrono::steady_clock::now();
  long runs = 0;
  for (const Fixture& fixture : Fixtures()) {
    ASSERT_EQ(Check(fixture.file), fixture.verdict) << fixture.what;
    std::int32_t verdict = -1;
    const long count = Counted([&] { verdict = Check(fixture.file); });
    ASSERT_EQ(verdict, fixture.verdict) << fixture.what << ", counted";
    long accepted = 0;
    for (long fail_at = 1; fail_at <= count; ++fail_at, ++runs) {
      Counted([&] { verdict = Check(fixture.file); }, fail_at);
      if (fixture.verdict == 0) {
        ASSERT_EQ(verdict, 0) << fixture.what << ": accepted with allocation " << fail_at << " of " << count
                              << " failing";
      } else {
        ASSERT_TRUE(verdict == 0 || verdict == 1) << fixture.what << ": allocation " << fail_at;
        accepted += verdict;
      }
    }
    // Once memory is there again, the check finds what it found before.
    EXPECT_EQ(Check(fixture.file), fixture.verdict) << fixture.what << ", after the sweep";
    std::printf("%s: %ld allocations, each failed in turn%s\n", fixture.what, count,
                fixture.verdict == 1 ? (", accepted in " + std::to_string(accepted) + " runs").c_str() : "");
  }
  std::printf("%ld checks in %lld ms\n", runs,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
}

// The system's bundle makes many thousands of allocations as it loads: they fail in strides, and
// every run that does not load it in full refuses what the bundle would have decided.
TEST_F(AllocationFailure, TheSystemBundleLoadsInFullOrTheCheckFails) {
  ScopedEnv bundle("SSL_CERT_FILE", std::nullopt);
  ScopedEnv folder("SSL_CERT_DIR", std::nullopt);
  const Fixture fixtures[] = {
      {"an accepted name, self-signed", SelfSigned("self", Named(kAccepted)), 1},
      {"a chain that cannot be built", SignedUnder("chain", unknown_root_.get(), unknown_root_key_.get()), 0},
  };
  constexpr long kRuns = 100;
  for (const Fixture& fixture : fixtures) {
    std::int32_t verdict = -1;
    const long count = Counted([&] { verdict = Check(fixture.file); });
    ASSERT_EQ(verdict, fixture.verdict) << fixture.what;
    const long stride = count / kRuns > 0 ? count / kRuns : 1;
    // Each stride starts one further in, so that the two files fail at different places.
    for (long fail_at = 1 + (fixture.verdict == 0 ? stride / 2 : 0); fail_at <= count; fail_at += stride) {
      Counted([&] { verdict = Check(fixture.file); }, fail_at);
      if (fixture.verdict == 0) {
        ASSERT_EQ(verdict, 0) << fixture.what << ": accepted with allocation " << fail_at << " failing";
      } else {
        ASSERT_TRUE(verdict == 0 || verdict == 1) << fixture.what << ": allocation " << fail_at;
      }
    }
    std::printf("%s: %ld allocations with the system's bundle, every %ld-th failed\n", fixture.what, count,
                stride);
  }
}

// The first check in the process, with every allocation from a point on failing, meets what is
// made once: what could not be made is made again by the next check.
TEST_F(AllocationFailure, WhatTheFirstCheckCouldNotMakeTheNextMakes) {
  const TestTrustStore store(dir_);
  Key key = MakeKey();
  Cert certificate = MakeCert(Named(kAccepted), key.get());
  WritePem(dir_ / "cert.pem", certificate.get());
  WritePem(dir_ / "key.pem", key.get());
  // Signed by the signing tool in a process of its own: nothing of the check has been made here.
  WriteFile(dir_ / "helper", std::string(3000, 'p'));
  ASSERT_EQ(RunProgram({(BinDir() / "tidysign").string(), "sign", "--cert", (dir_ / "cert.pem").string(),
                        "--key", (dir_ / "key.pem").string(), (dir_ / "helper").string()})
                .exit_code,
            0);
  std::int32_t verdict = -1;
  for (long fail_from = 1;; ++fail_from) {
    const long count = Counted([&] { verdict = Check(dir_ / "helper"); }, 0, fail_from);
    ASSERT_TRUE(verdict == 0 || verdict == 1) << fail_from;
    if (count < fail_from)
      break;
  }
  EXPECT_EQ(verdict, 1) << "the check with nothing failing";
  EXPECT_EQ(Check(dir_ / "helper"), 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (CRYPTO_set_mem_functions(Allocate, Reallocate, Release) != 1) {
    std::fprintf(stderr, "OpenSSL allocated before its allocator could be set\n");
    return 1;
  }
  return RunTests(argc, argv);
}
