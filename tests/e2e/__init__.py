"""The end-to-end test harness: harness (the binary on pipes and terminals, polling waits), display
(private X servers, clipboards, the real launcher), keyring (the launcher cache) and databases (test
databases from keepassxc-cli). The names the tests use most are gathered here as well."""
from e2e.databases import entry, group, import_xml, make_db
from e2e.display import DisplayTest, RealLauncher, Xvfb, xdotool
from e2e.harness import counted_rofi, files_containing, holds_for, require_tools, wait_for_no_echo, wait_until
from e2e.keyring import (PASSWORD, TRANSFORMED_KEY, cache_keys, cache_ring, cached, cached_password, drop_key,
                         key_description, keyring_available, plant_cache)

__all__ = ["DisplayTest", "PASSWORD", "RealLauncher", "TRANSFORMED_KEY", "Xvfb", "cache_keys", "cache_ring", "cached",
           "cached_password", "counted_rofi", "drop_key", "entry", "files_containing", "group",
           "holds_for", "import_xml", "key_description", "keyring_available", "make_db", "plant_cache",
           "require_tools", "wait_for_no_echo", "wait_until", "xdotool"]
