#pragma once

#include "discovery/converters.h" // portNameFromPass(), portNameFromPick()

#include <QString>

class DeviceSource;
class ComboBox;

// The only item of the device list when no converter was found.
QString noDeviceText();

// One discovery pass ("АвтоПоиск"): lists the FTDI converters of the source by friendly
// name in the device list, selects the last one and writes its port name into the port list's
// text; the placeholder when there is none. Runs no change handler of either list.
void runDiscoveryPass(DeviceSource &source, ComboBox *deviceList, ComboBox *portList);

// A pick or edit in the device list: the port name of the device list's text goes into the port
// list's text.
void takePickedPort(ComboBox *deviceList, ComboBox *portList);
