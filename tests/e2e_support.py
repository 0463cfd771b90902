"""Kept for tests written against it: the harness module of the e2e package under its old name."""
from e2e.harness import *  # noqa: F401,F403
from e2e.harness import _take_controlling_terminal  # noqa: F401
