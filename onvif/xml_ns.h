// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The XML namespaces the front-end reads and writes.
#pragma once

namespace onvif::ns {
constexpr const char SOAP[] = "http://www.w3.org/2003/05/soap-envelope";
// The envelope of SOAP 1.1, which requests are told to upgrade from.
constexpr const char SOAP11[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char WSSE[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char WSU[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char DEVICE[] = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char MEDIA[] = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char PTZ[] = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char SCHEMA[] = "http://www.onvif.org/ver10/schema";
constexpr const char ERROR[] = "http://www.onvif.org/ver10/error";
constexpr const char NETWORK[] = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char DISCOVERY[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char ADDRESSING[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
// This one and PASSWORD_TEXT are values for the Type attribute of a password element, not
// namespaces of elements.
constexpr const char PASSWORD_DIGEST[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char PASSWORD_TEXT[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";
}  // namespace onvif::ns
