<?xml version="1.0" encoding="UTF-8"?>
<!-- The thumbnail page: every scene with its recording date and time, its timecode and its thumbnails. -->
<!--
  Input: the catalogue index "_video.xml". Output: the page beside the video file
  (its catalogue folder is prop/folder). The page is written as XML, so every
  element that is not empty in HTML (div, p, a, td ...) is given content.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:str="http://exslt.org/strings"
    exclude-result-prefixes="str">

  <xsl:output method="xml" omit-xml-declaration="yes"/>

  <xsl:variable name="prop" select="/thumbnails/prop"/>
  <!-- Names become URL parts: "#", "%", "?" and the like are percent-encoded. -->
  <xsl:variable name="images"
      select="concat('./', str:encode-uri($prop/folder, true()), '/',
                     str:encode-uri($prop/imagefolder, true()), '/')"/>

  <xsl:template match="/">
    <html lang="ja">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS"/>
        <meta http-equiv="Content-Language" content="ja"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title>サムネール画像一覧 - <xsl:value-of select="$prop/folder"/></title>
        <style type="text/css">
          body { background: #ddddee; font-family: sans-serif; margin: 1em; }
          h1 { font-size: 1.3em; }
          .scene { margin: 0 0 1.2em 0; }
          .scene p { margin: 0.2em 0; }
          .scene img { margin: 0 2px 2px 0; vertical-align: top; }
          .footer { font-size: small; color: #555566; }
        </style>
      </head>
      <xsl:text>&#10;</xsl:text>
      <body>
        <xsl:text>&#10;</xsl:text>
        <h1>サムネール画像一覧 : <xsl:value-of select="$prop/folder"/></h1>
        <xsl:text>&#10;</xsl:text>
        <xsl:apply-templates select="thumbnails/clips/clip"/>
        <xsl:if test="not(thumbnails/clips/clip)">
          <p>シーンがありません。</p>
        </xsl:if>
        <p class="footer"><xsl:value-of select="count(thumbnails/clips/clip)"/> シーン</p>
      <xsl:text>&#10;</xsl:text>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="clip">
    <div class="scene">
      <p>
        <xsl:value-of select="concat(date/@year, '年', date/@month, '月', date/@day, '日(',
                                     time/@hour, '時', time/@minute, '分', time/@second,
                                     '秒) 撮影 [TC ', timecode, ']')"/>
      </p>
      <xsl:for-each select="images/image">
        <img src="{$images}{.}.{$prop/extension}" alt="{.}ms"
             width="{$prop/size/@width}" height="{$prop/size/@height}"/>
      </xsl:for-each>
    </div>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

</xsl:stylesheet>
