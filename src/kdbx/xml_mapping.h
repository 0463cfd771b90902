// The record mapping: each record is read from its element by one table of fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kdbx/binary.h"
#include "kdbx/time_data.h"
#include "kdbx/uuid.h"
#include "kdbx/wrappers/time.h"
#include "kdbx/xml.h"

namespace kdbx {

template <class R>
struct XmlField {
  enum class Kind : uint8_t { Child, Path, Attribute, CharData, InnerXML, ElementName };
  Kind kind;
  std::string_view name;  // child, attribute, expected element, or a path's first step
  std::string_view item;  // a path's second step
  Status (*read)(R&, pugi::xml_node, const XmlSource&) = nullptr;
  Status (*readAttr)(R&, const char*) = nullptr;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One field's value from its element, by the field's type.
template <class T>
Status ReadValue(T& v, pugi::xml_node n, const XmlSource& src) {
  if constexpr (std::is_same_v<T, std::string>) {
    v.clear();
    AppendOwnText(n, v);
  } else if constexpr (std::is_same_v<T, SecureBytes>) {
    v.clear();
    AppendOwnText(n, v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    auto parsed = ParseInteger(OwnText(n));
    if (!parsed) return Fail(parsed.error());
    v = *parsed;
  } else if constexpr (std::is_same_v<T, UUID>) {
    return v.UnmarshalText(OwnText(n));
  } else if constexpr (std::is_same_v<T, TimeRef>) {
    // Made on first occurrence, read again from later ones.
    auto t = v ? std::make_shared<wrappers::TimeWrapper>(*v) : std::make_shared<wrappers::TimeWrapper>();
    auto status = t->UnmarshalText(OwnText(n));
    v = std::move(t);
    return status;
  } else if constexpr (std::is_same_v<T, Binaries>) {
    return ReadValue(v.items, n, src);
  } else if constexpr (IsList<T>::value) {
    typename T::value_type item{};  // every item starts from its empty state
    if (auto status = ReadValue(item, n, src); !status) return status;
    v.push_back(std::move(item));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) v.emplace();
    return ReadValue(*v, n, src);
  } else if constexpr (requires { v.UnmarshalXML(n, src); }) {
    return v.UnmarshalXML(n, src);
  } else {
    v.UnmarshalXML(n);
  }
  return {};
}

template <class T>
Status ReadAttrValue(T& v, const char* text) {
  if constexpr (std::is_same_v<T, int64_t>) {
    auto parsed = ParseInteger(text);
    if (!parsed) return Fail(parsed.error());
    v = *parsed;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = text;
  } else if constexpr (IsOptional<T>::value) {
    if (!v) v.emplace();
    return ReadAttrValue(*v, text);
  } else {
    v.UnmarshalText(text);
  }
  return {};
}

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
};
template <auto M>
using RecordOf = typename MemberOf<M>::Record;

// The table entries; M is the member the entry fills.
template <auto M>
constexpr XmlField<RecordOf<M>> XmlChild(std::string_view name) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::Child, name, {}, [](R& r, pugi::xml_node n, const XmlSource& s) {
            return ReadValue(r.*M, n, s);
          }};
}
// Each `item` child of every `name` child is one new list item.
template <auto M>
constexpr XmlField<RecordOf<M>> XmlPath(std::string_view name, std::string_view item) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::Path, name, item,
          [](R& r, pugi::xml_node n, const XmlSource& s) { return ReadValue(r.*M, n, s); }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlAttr(std::string_view name) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::Attribute, name, {}, nullptr, [](R& r, const char* v) { return ReadAttrValue(r.*M, v); }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlCharData() {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::CharData, {}, {}, [](R& r, pugi::xml_node n, const XmlSource& s) {
            return ReadValue(r.*M, n, s);
          }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlInnerXML() {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::InnerXML, {}, {}, [](R& r, pugi::xml_node n, const XmlSource& s) -> Status {
            auto inner = InnerXML(n, s);
            r.*M = {inner.begin(), inner.end()};
            return {};
          }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlElementName(std::string_view expected) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::ElementName, expected, {}, [](R& r, pugi::xml_node n, const XmlSource&) -> Status {
            r.*M = std::string(LocalName(n));
            return {};
          }};
}

template <class R>
const XmlField<R>* FindField(std::span<const XmlField<R>> table, std::string_view name) {
  for (const auto& f : table) {
    if ((f.kind == XmlField<R>::Kind::Child || f.kind == XmlField<R>::Kind::Path) && f.name == name) return &f;
  }
  return nullptr;
}

// Reads a record from its element: named attributes, then children in document order (others are
// skipped whole), then the element's own character data or inner XML. The first failure ends it.
template <class R>
Status ReadRecord(R& rec, pugi::xml_node element, std::span<const XmlField<R>> table, const XmlSource& src) {
  using Kind = typename XmlField<R>::Kind;
  for (const auto& f : table) {
    if (f.kind != Kind::ElementName) continue;
    if (LocalName(element) != f.name) return Fail(ErrElementName(f.name, LocalName(element)));
    if (auto s = f.read(rec, element, src); !s) return s;
  }
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    for (const auto& f : table) {
      if (f.kind != Kind::Attribute || f.name != name) continue;
      if (auto s = f.readAttr(rec, a.value()); !s) return s;
    }
  }
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const XmlField<R>* f = FindField(table, LocalName(child));
    if (f == nullptr) continue;
    if (f->kind == Kind::Child) {
      if (auto s = f->read(rec, child, src); !s) return s;
      continue;
    }
    for (pugi::xml_node item = child.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element || LocalName(item) != f->item) continue;
      if (auto s = f->read(rec, item, src); !s) return s;
    }
  }
  for (const auto& f : table) {
    if (f.kind != Kind::CharData && f.kind != Kind::InnerXML) continue;
    if (auto s = f.read(rec, element, src); !s) return s;
  }
  return {};
}

}  // namespace kdbx
