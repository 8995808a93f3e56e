"""The MIF file of a PEP folder: a component of subtype 4 that patches the server
product (05.00.41 unless told), as the component inventory reads it. The build's
PEP folders (cmake/pep_folder.py) and the tests' take it from here."""

_MIF = """Start Component
    Name = "{product}"
    Start Group
        Name = "ComponentID"
        Start Attribute Name = "Manufacturer" Value = "Dravik" End Attribute
        Start Attribute Name = "Product" Value = "{product}" End Attribute
        Start Attribute Name = "Version" Value = "{version}" End Attribute
    End Group
    Start Group
        Name = "SoftwareComponent"
        Start Attribute Name = "Subtype" Value = 4 End Attribute
    End Group
    Start Group
        Name = "Dependency"
        Start Attribute Name = "Type" Value = "Patches" End Attribute
        Start Attribute Name = "Manufacturer" Value = "Dravik" End Attribute
        Start Attribute Name = "Product" Value = "Quorvane Server" End Attribute
        Start Attribute Name = "Version" Value = "{patches}" End Attribute
    End Group
End Component
"""


def pep_mif(product, version, patches="05.00.41"):
    """The MIF text of PEP "product" at "version", patching the server product at "patches"."""
    return _MIF.format(product=product, version=version, patches=patches)
