import kestrix


def test_module_imports_with_empty_doc():
    assert kestrix.__doc__ in ("", None)
