# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""A small ONVIF client for the camera's tests, speaking as Frigate's autotracker and video software
do: SOAP 1.2 with a WS-Security UsernameToken (PasswordDigest), the media calls for the stream and
snapshot addresses, RelativeMove in the field-of-view space and GetStatus's MoveStatus."""
import base64
import datetime
import hashlib
import os
import re
import urllib.request

ENVELOPE = '''<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
  xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
  xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
  xmlns:trt="http://www.onvif.org/ver10/media/wsdl" xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"
  xmlns:tt="http://www.onvif.org/ver10/schema">
<s:Header><wsse:Security s:mustUnderstand="1"><wsse:UsernameToken>
<wsse:Username>{user}</wsse:Username>
<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">{digest}</wsse:Password>
<wsse:Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary">{nonce}</wsse:Nonce>
<wsu:Created>{created}</wsu:Created>
</wsse:UsernameToken></wsse:Security></s:Header>
<s:Body>{body}</s:Body></s:Envelope>'''

FOV_SPACE = 'http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov'


class OnvifClient:
    def __init__(self, base, user, password):
        self.base, self.user, self.password = base, user, password

    def call(self, service, body):
        nonce = os.urandom(16)
        created = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
        digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + self.password.encode()).digest()).decode()
        text = ENVELOPE.format(user=self.user, digest=digest, nonce=base64.b64encode(nonce).decode(), created=created,
                               body=body)
        request = urllib.request.Request(f'{self.base}/onvif/{service}', data=text.encode(), method='POST',
                                         headers={'Content-Type': 'application/soap+xml; charset=utf-8'})
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.read().decode()

    def media_uri(self, operation):
        extra = ('<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>'
                 '</tt:Transport></trt:StreamSetup>') if operation == 'GetStreamUri' else ''
        answer = self.call('media_service', f'<trt:{operation}>{extra}<trt:ProfileToken>Profile1</trt:ProfileToken>'
                                            f'</trt:{operation}>')
        return re.search(r'<tt:Uri>([^<]*)</tt:Uri>', answer).group(1)

    def profile(self):
        return self.call('media_service', '<trt:GetProfiles/>')

    def relative_move_fov(self, x, y, speed=None):
        """A field-of-view move (x: half the horizontal field of view to the right, y: half the vertical
        up), at a share of the axes' MaxSpeed (none: their DefaultSpeed)."""
        speed_part = f'<tptz:Speed><tt:PanTilt x="{speed}" y="{speed}"/></tptz:Speed>' if speed else ''
        self.call('ptz_service', f'<tptz:RelativeMove><tptz:ProfileToken>Profile1</tptz:ProfileToken>'
                                 f'<tptz:Translation><tt:PanTilt x="{x:.6f}" y="{y:.6f}" space="{FOV_SPACE}"/>'
                                 f'</tptz:Translation>{speed_part}</tptz:RelativeMove>')

    def move_status(self):
        answer = self.call('ptz_service', '<tptz:GetStatus><tptz:ProfileToken>Profile1</tptz:ProfileToken></tptz:GetStatus>')
        return re.search(r'<tt:MoveStatus>\s*<tt:PanTilt>([A-Z]+)</tt:PanTilt>', answer).group(1)
