// Trust verification of program files that carry their signature appended (signed_file.h), with
// OpenSSL: the signature and the content digest, then the signer's chain against the system's
// trust store (where OpenSSL looks by default), answered in the trust service's codes. Every
// result OpenSSL returns is read: a step that fails, for want of memory or otherwise, refuses the
// file; only a check that ran to its end with every step successful can find it acceptable.
#include "platform/trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/openssl/certificate_name.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/program_file.h"
#include "platform/openssl/signed_file.h"

namespace platform {

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertificatePtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

template <typename T, int (*Close)(T*)>
struct Closer {
  void operator()(T* p) const { Close(p); }
};

void FreeInfos(STACK_OF(X509_INFO) * infos) {
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}
void FreeCertificates(STACK_OF(X509) * certificates) {
  sk_X509_pop_free(certificates, X509_free);
}
void FreeStack(STACK_OF(X509) * certificates) {
  sk_X509_free(certificates);
}
// A stack that owns its certificates, and one that only lends them.
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeCertificates>>;
using LentCertificatesPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeStack>>;

// What a failed step means: `meaning` when the input made it fail, kTrustSystemError when OpenSSL
// says that the step itself could not be carried out (no memory, an internal error). Either is a
// refusal; the difference is only in what is reported.
std::int32_t Failure(std::int32_t meaning) {
  std::int32_t result = meaning;
  while (const unsigned long error = ERR_get_error()) {
    if (ERR_FATAL_ERROR(error) != 0)
      result = kTrustSystemError;
  }
  return result;
}

bool StrongDigest(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr)
    return false;
  switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      return true;
    default:
      return false;
  }
}

// The errors that a verification of the chain reported. Recording one allocates nothing and cannot
// fail, since the callback that records it runs inside OpenSSL.
class ChainErrors {
 public:
  void Add(int code) {
    if (code >= 0 && static_cast<std::size_t>(code) < known_.size()) {
      known_.set(static_cast<std::size_t>(code));
    } else {
      other_ = true;
    }
  }
  bool Empty() const { return known_.none() && !other_; }
  bool Any(std::initializer_list<int> codes) const {
    for (int code : codes) {
      if (code >= 0 && static_cast<std::size_t>(code) < known_.size() &&
          known_.test(static_cast<std::size_t>(code))) {
        return true;
      }
    }
    return false;
  }
  // Whether every error is one of `codes`.
  bool Only(std::initializer_list<int> codes) const {
    std::bitset<kKnown> rest = known_;
    for (int code : codes) {
      if (code >= 0 && static_cast<std::size_t>(code) < rest.size())
        rest.reset(static_cast<std::size_t>(code));
    }
    return rest.none() && !other_;
  }

 private:
  static constexpr std::size_t kKnown = 256;
  std::bitset<kKnown> known_;
  bool other_ = false;
};

// Records every error of the chain and lets the verification go on, so that the most telling one
// can be reported. Without its record (which the verification was given before it began) it stops
// the verification.
int RecordChainError(int ok, X509_STORE_CTX* context) {
  auto* errors = static_cast<ChainErrors*>(X509_STORE_CTX_get_app_data(context));
  if (errors == nullptr)
    return 0;
  if (ok == 0)
    errors->Add(X509_STORE_CTX_get_error(context));
  return 1;
}

// Whether the signer's certificate may sign code: an extended key usage, when it has one, must
// allow code signing or any usage. A certificate whose extensions cannot be read may not.
bool MaySignCode(X509* certificate) {
  const std::uint32_t flags = X509_get_extension_flags(certificate);
  if ((flags & EXFLAG_SET) == 0 || (flags & EXFLAG_INVALID) != 0)
    return false;
  if ((flags & EXFLAG_XKUSAGE) == 0)
    return true;
  return (X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
}

// A file named by the environment variable `variable`, else by OpenSSL's default.
const char* SystemLocation(const char* variable, const char* otherwise) {
  const char* named = ::secure_getenv(variable);
  return named != nullptr ? named : otherwise;
}

using InfosPtr = std::unique_ptr<STACK_OF(X509_INFO), Freer<STACK_OF(X509_INFO), FreeInfos>>;
using DirPtr = std::unique_ptr<DIR, Closer<DIR, ::closedir>>;

// What opening a file of the trust store found.
enum class Opened { kRegular, kMissing, kNotRegular, kFailed };

// Opens `name` (relative to the folder `folder`, or to the working folder) into `fd` without
// waiting on anything: a FIFO or a device opens at once, and is then told apart from a regular
// file by what the open descriptor is, never by its name.
Opened OpenStoreFile(int folder, const char* name, File* fd) {
  fd->Reset(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd->valid()) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return Opened::kMissing;
      case ELOOP:
      case ENXIO:
      case ENODEV:
        return Opened::kNotRegular;
      default:
        return Opened::kFailed;
    }
  }
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0)
    return Opened::kFailed;
  return S_ISREG(status.st_mode) ? Opened::kRegular : Opened::kNotRegular;
}

// Every byte of the open regular file `fd`, read straight into `bytes` in blocks of kReadBlock:
// nothing of it on the stack.
bool ReadWhole(int fd, std::vector<char>* bytes) {
  constexpr std::size_t kReadBlock = 16384;
  for (;;) {
    const std::size_t had = bytes->size();
    bytes->resize(had + kReadBlock);
    const ssize_t got = ::read(fd, bytes->data() + had, kReadBlock);
    bytes->resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0)
      return true;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
  }
}

void FreeBytes(unsigned char* bytes) {
  OPENSSL_free(bytes);
}
void FreeText(char* text) {
  OPENSSL_free(text);
}
using BytesPtr = std::unique_ptr<unsigned char, Freer<unsigned char, FreeBytes>>;
using TextPtr = std::unique_ptr<char, Freer<char, FreeText>>;

// The store being loaded, with the encodings of the certificates added to it so far. Decoding a
// certificate is most of what loading costs, and the folder of hashed names mostly holds the
// bundle's own certificates again: a file that holds only certificates already added, byte for
// byte, is passed over, as adding an equal certificate again would leave the store as it was.
struct Loading {
  X509_STORE* store = nullptr;
  std::unordered_set<std::string> added;
};

// Whether every block of the PEM text in `source` is a plain certificate that `loading` added
// already (and there is at least one). False too when the text cannot be read: it is then decoded
// in full, and what fails there fails the load.
bool AllAdded(const Loading& loading, BIO* source) {
  if (loading.added.empty())
    return false;
  // A mark is set only on an error already in the queue; without one, the pop at the end empties
  // the queue, which held nothing to keep. Either way the skim leaves the queue as it found it.
  const int marked = ERR_set_mark();
  bool all = true, any = false;
  while (all) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    const int read = PEM_read_bio(source, &name, &header, &data, &size);
    const TextPtr owned_name(name), owned_header(header);
    const BytesPtr owned_data(data);
    if (read != 1) {
      // The text ends where no block starts; any other failure is one to see in full.
      const unsigned long error = ERR_peek_last_error();
      all = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      break;
    }
    all = std::strcmp(name, PEM_STRING_X509) == 0 && header[0] == '\0' && size > 0 &&
          loading.added.count(
              std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))) != 0;
    any = true;
  }
  // What the skim left in the queue goes, whatever it found: a file it could not read is decoded in
  // full next, and reports its own failures.
  return ERR_pop_to_mark() == marked && all && any;
}

// Adds `certificate` to the store, and its encoding to those added.
bool AddCertificate(Loading* loading, X509* certificate) {
  if (X509_STORE_add_cert(loading->store, certificate) != 1)
    return false;
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certificate, &encoded);
  const BytesPtr owned(encoded);
  if (size <= 0 || encoded == nullptr)
    return false;
  loading->added.emplace(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
  return true;
}

// Adds to the store every certificate and revocation list of the PEM file open at `fd`. False
// unless the whole file was read and every one of them added; a file that holds none adds nothing.
bool LoadStoreFile(Loading* loading, int fd) {
  std::vector<char> bytes;
  if (!ReadWhole(fd, &bytes))
    return false;
  if (bytes.empty())
    return true;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return false;
  const BioPtr skimmed(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (skimmed == nullptr)
    return false;
  if (AllAdded(*loading, skimmed.get()))
    return true;
  const BioPtr source(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (source == nullptr)
    return false;
  const InfosPtr infos(PEM_X509_INFO_read_bio_ex(source.get(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (infos == nullptr)
    return false;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info == nullptr)
      return false;
    if (info->x509 != nullptr && !AddCertificate(loading, info->x509))
      return false;
    if (info->crl != nullptr && X509_STORE_add_crl(loading->store, info->crl) != 1)
      return false;
  }
  return true;
}

// Whether `name` is one under which a folder of hashed names keeps a certificate: the hash of its
// subject in eight lowercase hexadecimal digits, a dot and a decimal number that tells apart the
// certificates whose subjects share the hash.
bool HashedCertificateName(const char* name) {
  for (int i = 0; i < 8; ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
      return false;
  }
  if (name[8] != '.' || name[9] < '0' || name[9] > '9' || (name[9] == '0' && name[10] != '\0'))
    return false;
  for (const char* digit = name + 10; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9')
      return false;
  }
  return true;
}

// Loads every certificate of the folder of hashed names `path`, all at once: nothing in it is
// opened later, by name, while a chain is built. An entry that is not a regular file (a FIFO, a
// folder, a link to nothing) holds no certificate and is passed over; a regular one that cannot be
// loaded in full fails the load. A folder that is not there holds nothing.
bool LoadHashedFolder(Loading* loading, const char* path) {
  File folder(::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!folder.valid())
    return errno == ENOENT || errno == ENOTDIR;
  const DirPtr listing(::fdopendir(folder.get()));
  if (listing == nullptr)
    return false;
  const int folder_fd = folder.Release();  // the listing owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr)
      return errno == 0;
    if (!HashedCertificateName(entry->d_name))
      continue;
    File file;
    switch (OpenStoreFile(folder_fd, entry->d_name, &file)) {
      case Opened::kRegular:
        if (!LoadStoreFile(loading, file.get()))
          return false;
        break;
      case Opened::kMissing:
      case Opened::kNotRegular:
        break;
      case Opened::kFailed:
        return false;
    }
  }
}

// The system's trusted roots, from where OpenSSL looks by default (SSL_CERT_FILE and SSL_CERT_DIR
// name other places): the bundle file and the folders of hashed names (a list parted by colons),
// all loaded before the chain is built. A system without them trusts no root, and every chain ends
// in an untrusted one; a bundle that is there but is no regular file or cannot be loaded in full
// fails the check.
bool LoadSystemRoots(X509_STORE* store) {
  Loading loading;
  loading.store = store;
  const char* bundle = SystemLocation(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  File file;
  switch (OpenStoreFile(AT_FDCWD, bundle, &file)) {
    case Opened::kRegular:
      if (!LoadStoreFile(&loading, file.get()))
        return false;
      break;
    case Opened::kMissing:
      break;
    case Opened::kNotRegular:
    case Opened::kFailed:
      return false;
  }
  const std::string folders = SystemLocation(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos)
      end = folders.size();
    if (end > start && !LoadHashedFolder(&loading, folders.substr(start, end - start).c_str()))
      return false;
    start = end + 1;
  }
  return true;
}

// The verdict on the signer's chain. Refused unless every step reports success and the
// verification runs to its end: only then do its errors tell what it found.
std::int32_t ChainResult(X509* signer, STACK_OF(X509) * carried) {
  if (!MaySignCode(signer))
    return Failure(kTrustWrongUsage);
  const StorePtr store(X509_STORE_new());
  if (store == nullptr || !LoadSystemRoots(store.get()))
    return kTrustSystemError;
  const StoreContextPtr context(X509_STORE_CTX_new());
  ChainErrors errors;
  if (context == nullptr || X509_STORE_CTX_init(context.get(), store.get(), signer, carried) != 1 ||
      X509_STORE_CTX_set_app_data(context.get(), &errors) != 1) {
    return kTrustSystemError;
  }
  X509_STORE_CTX_set_verify_cb(context.get(), RecordChainError);
  // With every error recorded and passed over, anything but 1 is a verification that stopped
  // before its end (no memory, a failed lookup), whatever it recorded so far.
  if (X509_verify_cert(context.get()) != 1)
    return kTrustSystemError;

  if (errors.Any({X509_V_ERR_INVALID_PURPOSE}))
    return kTrustWrongUsage;
  if (errors.Any({X509_V_ERR_CERT_SIGNATURE_FAILURE, X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE,
                  X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY})) {
    return kTrustBadCertificateSignature;
  }
  if (errors.Any({X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                  X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE})) {
    return kTrustChaining;
  }
  if (errors.Any({X509_V_ERR_OUT_OF_MEM, X509_V_ERR_STORE_LOOKUP, X509_V_ERR_UNSPECIFIED}))
    return kTrustSystemError;
  if (errors.Empty())
    return kTrustOk;
  if (errors.Any({X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_CERT_NOT_YET_VALID})) {
    return errors.Only({X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_CERT_NOT_YET_VALID,
                        X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN})
               ? kTrustExpired
               : kTrustFailed;
  }
  if (errors.Only({X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN}))
    return kTrustUntrustedRoot;
  return kTrustFailed;
}

// The signature over the content and the signer's chain of the open file `fd`. The signer's end
// certificate goes to `signer_out` once the signature verified over the content.
std::int32_t Verify(int fd, CertificatePtr* signer_out) {
  // Past the bound nothing is read: the verdict is the same on every machine, however long the
  // hashing of such a file would take there.
  if (openssl::PastCheckedSize(fd))
    return kTrustFileTooLarge;
  openssl::SignedLayout layout;
  if (!openssl::ReadSignedLayout(fd, &layout))
    return kTrustNoSignature;

  std::vector<unsigned char> signature(layout.signature_size);
  if (::pread(fd, signature.data(), signature.size(), static_cast<off_t>(layout.content_size)) !=
      static_cast<ssize_t>(signature.size())) {
    return kTrustNoSignature;
  }
  const unsigned char* cursor = signature.data();
  const CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
  if (cms == nullptr)
    return Failure(kTrustNoSignature);
  if (cursor != signature.data() + signature.size() ||
      OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
    return kTrustNoSignature;
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1)
    return kTrustNoSignature;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest, nullptr);
  if (!StrongDigest(digest))
    return kTrustNoSignature;

  // The signatures and the digest of the content, read from the file as it streams by.
  const BioPtr content(openssl::NewContentBio(fd, layout.content_size));
  if (content == nullptr)
    return kTrustSystemError;
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    // The signature is there; what it lacks may be the certificate of the one who made it.
    const unsigned long last = ERR_peek_last_error();
    const bool no_signer =
        ERR_GET_LIB(last) == ERR_LIB_CMS && ERR_GET_REASON(last) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND;
    return Failure(no_signer ? kTrustNoSignerCertificate : kTrustBadDigest);
  }

  const LentCertificatesPtr signer_certificates(CMS_get0_signers(cms.get()));
  if (signer_certificates == nullptr)
    return Failure(kTrustSystemError);
  if (sk_X509_num(signer_certificates.get()) < 1)
    return kTrustNoSignature;
  X509* signer = sk_X509_value(signer_certificates.get(), 0);
  if (signer == nullptr || X509_up_ref(signer) != 1)
    return kTrustSystemError;
  signer_out->reset(signer);

  // The signer's certificate came from the signature's own certificates, so there is at least one:
  // none is a failure to copy them.
  const CertificatesPtr carried(CMS_get1_certs(cms.get()));
  if (carried == nullptr)
    return Failure(kTrustSystemError);
  return ChainResult(signer, carried.get());
}

// Whether OpenSSL is initialised, done here before the check's first step rather than by that step
// itself. An allocation that fails reports its failure in the error queue, and the queue needs the
// library initialised: were the initialisation first run by the step whose allocation failed, the
// report would ask for the initialisation under way again, and wait on it for ever (OpenSSL 3.5).
// An option must be named: a call without one returns at once, having done nothing. The error
// strings are the part of the initialisation that concerns the queue.
bool Initialized() {
  return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}

}  // namespace

struct TrustVerification::State {
  // Refused until the verification says otherwise.
  std::int32_t result = kTrustSystemError;
  CertificatePtr signer;
};

TrustVerification::TrustVerification(const wchar_t* path) : state_(std::make_unique<State>()) {
  // A path that names no regular file that can be read has no signature to find.
  if (const std::unique_ptr<ProgramFile> file = ProgramFile::Open(path)) {
    state_->result = Initialized() ? Verify(file->impl().fd.get(), &state_->signer) : kTrustSystemError;
  } else {
    state_->result = kTrustNoSignature;
  }
  ERR_clear_error();
}

TrustVerification::TrustVerification(const ProgramFile& file) : state_(std::make_unique<State>()) {
  state_->result = Initialized() ? Verify(file.impl().fd.get(), &state_->signer) : kTrustSystemError;
  ERR_clear_error();
}

TrustVerification::~TrustVerification() = default;

std::int32_t TrustVerification::result() const {
  return state_->result;
}

const Certificate* TrustVerification::SignerCertificate() const {
  // The state holds the first signer's end certificate directly: the chain is built from it.
  return reinterpret_cast<const Certificate*>(state_->signer.get());
}

std::uint32_t GetCertificateDisplayName(const Certificate* certificate, wchar_t* name, std::uint32_t size) {
  if (certificate == nullptr)
    return 0;
  std::wstring display;
  if (!openssl::SimpleDisplayName(const_cast<X509*>(reinterpret_cast<const X509*>(certificate)), &display)) {
    ERR_clear_error();
    return 0;
  }
  const std::size_t needed = display.size() + 1;
  if (name == nullptr || size == 0)
    return static_cast<std::uint32_t>(needed);
  const std::size_t copied = display.size() < size - 1 ? display.size() : size - 1;
  std::wmemcpy(name, display.data(), copied);
  name[copied] = L'\0';
  return needed <= size ? static_cast<std::uint32_t>(needed) : size;
}

}  // namespace platform
