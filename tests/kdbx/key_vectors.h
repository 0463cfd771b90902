// Expected keys and whole format-4 headers, computed independently by key_vectors.py (do not edit).
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kdbx::vectors {

using base::Bytes;

inline Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The password, and the byte patterns that stand for seeds and key components: byte i of
// Pattern(n, start) is start + 7 * i.
inline Bytes Pattern(std::size_t n, uint8_t start) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + 7 * i);
  return out;
}

inline const char* const kPassword = "\u0394\u00f6\u0636";  // three letters, 6 bytes of UTF-8
inline const char* const kPassphrase = "87bd6649072e55427331d09d8109dc2cb97cdbd37403988ffbe407068ff93805";
inline const char* const kComposite = "47707d8c6c4e47f959eebe5dad4024e576ed9ac938f2ee731f8fe903291deb3b";
inline const char* const kCompositeAllThree = "1fcc1dcb10b95620dcf475f43b84fc443d3e7cc8e07aa1e3d231f0e93e24cb51";
inline const char* const kCompositeKeyOnly = "8c731c199b130cb096cae9129de0680c61e60606ed5c3ba72ebac58ad6af6df3";
inline const char* const kCompositePasswordAndKey = "b18df012e73f9c577b537c55a2a058f98608127bd00b574a3034de942370df91";
inline const char* const kAesKdf16x10 = "347ae99bb4eff17aa13f58e9733bb920d65da79c0a0f5df5e98781f0aba4161b";
inline const char* const kAesKdf24x7 = "4acc51821875ee2e59c7e95ae47151742188f3d0a1a40153f580199e4b76780a";
inline const char* const kAesKdf32x6000 = "a2a524d99d866f35a09e967e423abcd775c96dfd2c799c2d1866a60eea1f14ef";
inline const char* const kAesKdfZeroRounds = "eea1d7f5b08f03f1bb6119c832f011fe10a5e10aa510a8b7ed35a763e32fdf39";
inline const char* const kMasterKey = "ed96dd5116ecaea0a8970206e35615d33ebe4388c475251686d7158b415fa6c0";
inline const char* const kHmacKey = "d96c0e7cf847b55a47f90d3f177604f68997b93fb319135b22b16d8a4ce469cb1aa4cdec0c57325a7355b5bed481577c15b0ac777ea7dcfbe4696134e3b8812a";
inline const char* const kHeaderAes = "03d9a29a67fb4bb501000400021000000031c1f2e6bf714350be5805216afc5aff030400000001000000042000000010171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9071000000040474e555c636a71787f868d949ba2a90b5d00000000014205000000245555494410000000c9d9f39a628a4460bf740d08c18a4fea05010000005208000000e8030000000000004201000000532000000080878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a21282f363d444b52590000040000000d0a0d0a";
inline const char* const kHeaderAesHashes = "4eb482677a2ed194fade6f60e53e18bfef88252c8a63ba7651f89339c220474490d49b67609c5fd529298d81a3c0e471cf0104dc205ef1bf540726ab8e7a4bf3";
inline const char* const kHeaderAesTransformed = "6f446612b4d5f70fe5bf760ad31116697b9b1846e8c2dc3d62934eb78cfe61da";
inline const char* const kHeaderArgon2id = "03d9a29a67fb4bb501000400021000000031c1f2e6bf714350be5805216afc5aff030400000001000000042000000010171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9071000000040474e555c636a71787f868d949ba2a90b7b000000000142050000002455554944100000009e298b1956db4773b23dfc3ec6f0a1e605010000004908000000020000000000000005010000004d080000000000010000000000040100000050040000000200000004010000005604000000130000004201000000531000000090979ea5acb3bac1c8cfd6dde4ebf2f90000040000000d0a0d0a";
inline const char* const kHeaderArgon2idHashes = "d50d893f5d0e90b5a8506e3d2573d12c8d49bf0f836489209ce1525f1f4ea82c9ca0da96e98326a469e6aef5009c0b847df7e3546bb614870174f1a651e02235";
inline const char* const kHeaderArgon2idTransformed = "afda9b47c35954fb22e76c13795da07b95866401c8a13c0032ab70388cbecddf";

}  // namespace kdbx::vectors
