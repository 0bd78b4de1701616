<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="big" tilewidth="32" tileheight="32" tilecount="2" columns="2">
 <tileoffset x="4" y="0"/>
 <image source="big.png" width="64" height="32"/>
 <tile id="0">
  <properties>
   <property name="collides" type="bool" value="true"/>
  </properties>
 </tile>
 <tile id="1">
  <objectgroup draworder="index" id="2">
   <object id="1" x="0" y="16">
    <polygon points="0,0 32,0 16,16"/>
   </object>
  </objectgroup>
 </tile>
</tileset>
