// The record mapping: each record is read from its element by one table of fields. Texts,
// numbers, lists and optional records are read here; every other field type T is read by an
// overload Status ReadXml(T&, XmlReader&) beside T, found by argument-dependent lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "xml/chars.h"
#include "xml/reader.h"

namespace xml {

using base::SecureBytes;

template <class R>
struct XmlField {
  enum class Kind : uint8_t { Child, Path, Attribute, CharData, InnerXML, ElementName };
  Kind kind;
  std::string_view name;  // child, attribute, expected element, or a path's first step
  std::string_view item;  // a path's second step
  // Child, path item, inner XML: reads the element whose start tag was just read, through its end.
  Status (*read)(R&, XmlReader&) = nullptr;
  // Attribute (its decoded value), element name (the local name).
  Status (*readAttr)(R&, std::string_view) = nullptr;
  // Character data: cleared once, then each piece appended.
  void (*clearText)(R&) = nullptr;
  void (*appendText)(R&, const XmlReader&, XmlReader::Token) = nullptr;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Lists of a usual length get room for it at their first item; a record's file may specialise this
// before its table.
template <class T>
constexpr std::size_t kUsualLength = 0;

// One field's value from its element, by the field's type; the element's start tag has just been
// read and the element is consumed through its end tag.
template <class T>
Status ReadValue(T& v, XmlReader& r) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SecureBytes>) {
    return r.ReadText(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    std::string_view text;
    if (auto s = r.ReadShortText(text); !s) return s;
    auto parsed = ParseInteger(text);
    if (!parsed) return Fail(parsed.error());
    v = *parsed;
  } else if constexpr (requires(std::string_view text) { v.UnmarshalText(text); }) {
    // A value type with a text form (an identifier, a flag): the element's text, as it stands.
    std::string_view text;
    if (auto s = r.ReadShortText(text); !s) return s;
    if constexpr (std::is_void_v<decltype(v.UnmarshalText(text))>) {
      v.UnmarshalText(text);
    } else {
      return v.UnmarshalText(text);
    }
  } else if constexpr (IsList<T>::value) {
    if constexpr (kUsualLength<typename T::value_type> > 0) {
      if (v.capacity() == 0) v.reserve(kUsualLength<typename T::value_type>);
    }
    // Every item starts from its empty state, read where it will stay; one that fails is not kept.
    if (auto status = ReadValue(v.emplace_back(), r); !status) {
      v.pop_back();
      return status;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (!v) v.emplace();
    return ReadValue(*v, r);
  } else {
    return ReadXml(v, r);
  }
  return {};
}

template <class T>
Status ReadAttrValue(T& v, std::string_view text) {
  if constexpr (std::is_same_v<T, int64_t>) {
    auto parsed = ParseInteger(text);
    if (!parsed) return Fail(parsed.error());
    v = *parsed;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = text;
  } else if constexpr (IsOptional<T>::value) {
    if (!v) v.emplace();
    return ReadAttrValue(*v, text);
  } else if constexpr (std::is_void_v<decltype(v.UnmarshalText(text))>) {
    v.UnmarshalText(text);
  } else {
    return v.UnmarshalText(text);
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
  return {XmlField<R>::Kind::Child, name, {}, [](R& r, XmlReader& x) { return ReadValue(r.*M, x); }};
}
// Each `item` child of every `name` child is one new list item.
template <auto M>
constexpr XmlField<RecordOf<M>> XmlPath(std::string_view name, std::string_view item) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::Path, name, item, [](R& r, XmlReader& x) { return ReadValue(r.*M, x); }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlAttr(std::string_view name) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::Attribute, name, {}, nullptr,
          [](R& r, std::string_view v) { return ReadAttrValue(r.*M, v); }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlCharData() {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::CharData, {}, {}, nullptr, nullptr, [](R& r) { (r.*M).clear(); },
          [](R& r, const XmlReader& x, XmlReader::Token t) { x.AppendToken(t, r.*M); }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlInnerXML() {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::InnerXML, {}, {}, [](R& r, XmlReader& x) -> Status {
            std::string_view inner;
            if (auto s = x.SkipRaw(inner); !s) return s;
            r.*M = {inner.begin(), inner.end()};
            return {};
          }};
}
template <auto M>
constexpr XmlField<RecordOf<M>> XmlElementName(std::string_view expected) {
  using R = RecordOf<M>;
  return {XmlField<R>::Kind::ElementName, expected, {}, nullptr, [](R& r, std::string_view name) -> Status {
            r.*M = std::string(name);
            return {};
          }};
}

// The child or path field of that name. Names are unique in a table, so the search may start
// anywhere: it starts at the field found last, since children mostly come in table order and
// repeated ones (an entry's strings) come together. next is where the next search starts.
template <class R>
const XmlField<R>* FindField(std::span<const XmlField<R>> table, std::string_view name, std::size_t& next) {
  if (name.empty()) return nullptr;
  const std::size_t n = table.size();
  for (std::size_t k = 0, i = next; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
    const XmlField<R>& f = table[i];
    if (f.name.size() != name.size() || f.name[0] != name[0]) continue;
    if ((f.kind == XmlField<R>::Kind::Child || f.kind == XmlField<R>::Kind::Path) &&
        SameName(f.name.data(), name.data(), name.size())) {
      next = i;
      return &f;
    }
  }
  return nullptr;
}

// Reads a record from the element whose start tag was just read: named attributes, then the
// content in document order (children in the table read, others skipped whole, character data to
// its field), through the end tag. The first failure ends it.
template <class R>
Status ReadRecord(R& rec, XmlReader& r, std::span<const XmlField<R>> table) {
  using Kind = typename XmlField<R>::Kind;
  using Token = XmlReader::Token;
  const XmlField<R>* text_field = nullptr;
  const XmlField<R>* inner_field = nullptr;
  for (const auto& f : table) {
    if (f.kind == Kind::ElementName) {
      if (r.Local() != f.name) return Fail(ErrElementName(f.name, r.Local()));
      if (auto s = f.readAttr(rec, r.Local()); !s) return s;
    } else if (f.kind == Kind::CharData) {
      text_field = &f;
    } else if (f.kind == Kind::InnerXML && inner_field == nullptr) {
      inner_field = &f;
    }
  }
  if (!r.Attributes().empty()) {
    std::string decoded;
    for (const XmlReader::Attribute& a : r.Attributes()) {
      // The attribute's whole name: a namespaced x:Protected is another attribute.
      for (const auto& f : table) {
        if (f.kind != Kind::Attribute || f.name != a.name) continue;
        std::string_view value = a.raw;
        if (!IsCleanAttribute(value)) {
          decoded.clear();
          AppendAttributeValue(a.raw, decoded);
          value = decoded;
        }
        if (auto s = f.readAttr(rec, value); !s) return s;
      }
    }
  }
  if (inner_field != nullptr) return inner_field->read(rec, r);
  if (text_field != nullptr) text_field->clearText(rec);
  const std::size_t depth = r.Depth();
  std::size_t search_from = 0;
  Token t;
  while (true) {
    if (auto s = text_field != nullptr ? r.Next(t) : r.NextTag(t); !s) return s;
    if (t == Token::End) {
      if (r.Depth() < depth) return {};
      continue;
    }
    if (t != Token::Start) {
      if (text_field != nullptr) text_field->appendText(rec, r, t);
      continue;
    }
    const XmlField<R>* f = FindField(table, r.Local(), search_from);
    if (f == nullptr) {
      if (auto s = r.Skip(); !s) return s;
    } else if (f->kind == Kind::Child) {
      if (auto s = f->read(rec, r); !s) return s;
    } else {
      const std::size_t path_depth = r.Depth();
      while (true) {
        if (auto s = r.NextTag(t); !s) return s;
        if (t == Token::End && r.Depth() < path_depth) break;
        if (t != Token::Start) continue;
        auto s = r.Local() == f->item ? f->read(rec, r) : r.Skip();
        if (!s) return s;
      }
    }
  }
}

}  // namespace xml
