/*
 * Finds a certificate's display name by trying, in order, the subject's preferred attributes, the
 * e-mail entries among its alternative names, and finally the subject's first entry. Whichever is
 * found first is decoded to UTF-8 and then to a wide string. OpenSSL's buffers and name stacks are
 * released through unique_ptr deleters, so every early return frees them.
 */
#include "platform/openssl/certificate_name.h"

#include <openssl/x509v3.h>

#include <memory>

#include "platform/text.h"

namespace platform::openssl {
namespace {

struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

bool Decode(const ASN1_STRING* text, std::wstring* name) {
  if (text == nullptr)
    return false;
  unsigned char* utf8 = nullptr;
  // The result is the byte count, or negative on failure; the buffer is owned and freed on every
  // path out.
  const int size = ASN1_STRING_to_UTF8(&utf8, text);
  const std::unique_ptr<unsigned char, OpenSslFree> owned(utf8);
  // A null buffer with a size of 0 is taken as an empty name; only a null buffer that claims bytes
  // fails.
  if (size < 0 || (utf8 == nullptr && size > 0))
    return false;
  *name = ToWide(std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size)));
  return true;
}

bool DecodeEntry(X509_NAME* subject, int at, std::wstring* name) {
  return Decode(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)), name);
}

}  // namespace

bool SimpleDisplayName(X509* certificate, std::wstring* name) {
  name->clear();
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject != nullptr) {
    for (int nid :
         {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
      // Starting from -1 finds the first entry of that kind. A decoding failure returns false at
      // once instead of trying the next attribute.
      const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
      if (at >= 0)
        return DecodeEntry(subject, at, name);
    }
  }
  // Absent alternative names say -1; any other outcome without them is a failure to read them.
  int critical = -1;
  const std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> alternatives(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, &critical, nullptr)));
  if (alternatives == nullptr && critical != -1)
    return false;
  // sk_GENERAL_NAME_num counts -1 for a null stack, so a certificate without alternative names
  // skips the loop.
  for (int i = 0; i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
    const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternatives.get(), i);
    if (alternative != nullptr && alternative->type == GEN_EMAIL)
      return Decode(alternative->d.rfc822Name, name);
  }
  if (subject != nullptr && X509_NAME_entry_count(subject) > 0)
    return DecodeEntry(subject, 0, name);
  // Nothing was found: the result is true, with the name cleared at the start.
  return true;
}

}  // namespace platform::openssl
