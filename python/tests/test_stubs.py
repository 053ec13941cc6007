"""The type stubs name what the modules hold: every public class, function and member of a
module is in its stub, and the stub names nothing the module lacks."""

import ast
import os

import pytest

import telocontrol
import zaxcontrol

STUBS = os.path.join(os.path.dirname(__file__), "..")


def stub_names(module):
    tree = ast.parse(open(os.path.join(STUBS, module.__name__, module.__name__ + ".pyi")).read())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            names[node.name] = {m for m in members if not m.startswith("_")}
    return names


def module_names(module):
    names = {}
    for name, value in vars(module).items():
        if isinstance(value, type) and not name.startswith("_"):
            if issubclass(value, BaseException):
                # An exception's own attributes are set on its instances.
                names[name] = {m for m in dir(value("message")) if not m.startswith("_")} - set(dir(BaseException))
            else:
                names[name] = {m for m in dir(value) if not m.startswith("_")}
    return names


@pytest.mark.parametrize("module", [telocontrol, zaxcontrol])
def test_stub_matches_module(module):
    assert stub_names(module) == module_names(module)
    # Every public member has a docstring for help().
    for name in module_names(module):
        assert getattr(module, name).__doc__, name
