#pragma once
// Root of every object of the data model. Objects are made with new and destroyed through the
// virtual destructor; persistable kinds add their own Write with the arguments their format needs.

class CTesselObject {
public:
    CTesselObject() = default;
    virtual ~CTesselObject() = default;

protected:
    // Copies go through each class's own copy constructor; the root itself carries no state.
    CTesselObject(const CTesselObject&) = default;
    CTesselObject& operator=(const CTesselObject&) = default;
};
