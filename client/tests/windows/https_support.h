// Shared pieces of the Windows tests against the HTTPS server on 127.0.0.1
// (https_fixture.sh), whose certificate authority of its own is trusted only
// while a test adds it to the user's root store: the client's checks stay as
// they are in the product.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include "windows_engine_support.h"

namespace dpz::test {

inline fs::path fixture_dir() { return tests_dir() / "https-fixture"; }

// By name: wine checks a certificate's names but not its addresses.
inline std::string server_url(std::string_view path) {
  return "https://localhost:" + read_file(fixture_dir() / "port") + std::string(path);
}

// The fixture's authority in the current user's root store for the life of
// the object.
class TrustedAuthority {
 public:
  TrustedAuthority() {
    const std::string der = read_file(fixture_dir() / "ca.der");
    store_ =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store_ && !::CertAddEncodedCertificateToStore(
                      store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_)) {
      added_ = nullptr;
    }
    // Written through to the registry, where the system's chain engine reads it.
    if (added_) ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedAuthority() {
    if (added_) {
      ::CertDeleteCertificateFromStore(added_);  // frees the context too
      ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    if (store_) ::CertCloseStore(store_, 0);
  }
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;
  bool added() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace dpz::test
