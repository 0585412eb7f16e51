// The window's address-notation members: thin forwarders, so that the
// conversions themselves stay free of the toolkit and testable on their own.
#include "window/AddressNotation.h"
#include "window/NetworkManagerWindow.h"

int NetworkManagerWindow::subnetMaskToCidrPrefix(const std::string& mask) const {
    return notation::subnetMaskToCidrPrefix(mask);
}

bool NetworkManagerWindow::validateIpAddress(const std::string& ip) const {
    return notation::validateIpAddress(ip);
}

std::string NetworkManagerWindow::cidrPrefixToSubnetMask(unsigned int prefix) const {
    return notation::cidrPrefixToSubnetMask(prefix);
}

void NetworkManagerWindow::splitAddress(const std::string& address, std::string& ip,
                                        std::string& mask) const {
    notation::splitAddress(address, ip, mask);
}

void NetworkManagerWindow::splitEthernetAddress(const std::string& address, std::string& ip,
                                                std::string& mask, std::string& gateway) const {
    notation::splitEthernetAddress(address, ip, mask, gateway);
}
