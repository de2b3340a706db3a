# Internal representation of a log-concave distribution whose log-density is
# linear between finitely many knots, optionally continued by exponential
# tails beyond the first and the last knot, each with its own slope (at
# most as steep as concavity allows). Every fitted distribution of the
# package (univariate fits and regression baselines) is held this way; the
# user-facing d/p/q/r functions and the methods work from it.
#
# Probabilities are computed in log space from the log-density values, and
# upper-tail probabilities come from the mirror image of the distribution
# (x -> -x) so that both tails are accurate far out.

#' Build a log-concave distribution from knots and log-density values
#'
#' @param knots finite, strictly ascending positions (at least one).
#' @param logdens log-density at the knots; shifted here so that the total
#'   mass, tails included, is 1.
#' @param left_tail,right_tail if `TRUE`, the density continues below the
#'   first (above the last) knot as an exponential tail.
#' @param left_slope,right_slope slope of the log-density in the left (right)
#'   tail; `NULL` continues the first (last) segment. Concavity asks for a
#'   left slope at least the first segment's and a right slope at most the
#'   last segment's; a left slope must be positive and a right slope
#'   negative, or the tail's mass would be infinite. A single knot needs at
#'   least one tail, with its slope given.
#' @return an object of class `lcdist`.
#' @noRd
new_lcdist <- function(knots, logdens, left_tail = FALSE, right_tail = FALSE,
                       left_slope = NULL, right_slope = NULL) {
  if (!is.numeric(knots) || !is.numeric(logdens)) {
    stop("`knots` and `logdens` must be numeric vectors", call. = FALSE)
  }
  knots <- as.double(knots)
  logdens <- as.double(logdens)
  k <- length(knots)
  if (k < 1L) stop("`knots` must hold at least one position", call. = FALSE)
  if (length(logdens) != k) {
    stop("`logdens` must have one value per knot (", k, "), not ",
         length(logdens), call. = FALSE)
  }
  if (!all(is.finite(knots))) stop("`knots` must be finite", call. = FALSE)
  if (any(diff(knots) <= 0)) stop("`knots` must be strictly ascending", call. = FALSE)
  if (!all(is.finite(logdens))) stop("`logdens` must be finite", call. = FALSE)
  if (!is_flag(left_tail) || !is_flag(right_tail)) {
    stop("`left_tail` and `right_tail` must be TRUE or FALSE", call. = FALSE)
  }
  slopes <- diff(logdens) / diff(knots)
  # Concavity: slopes must not increase. Allow rounding noise of the size a
  # fit leaves behind.
  not_above <- function(a, b) a - b <= 1e-7 * max(1, abs(a), abs(b))
  rise <- diff(slopes)
  tol <- 1e-7 * pmax(1, abs(slopes[-1L]), abs(slopes[-length(slopes)]))
  bad <- which(rise > tol)
  if (length(bad)) {
    stop("`logdens` is not concave: the slope increases at knot ",
         format(knots[bad[1L] + 1L]), call. = FALSE)
  }
  if (k == 1L && !left_tail && !right_tail) {
    stop("a single knot needs a tail: without one, `knots` must hold at least two ",
         "positions", call. = FALSE)
  }
  sl <- tail_slope(left_slope, left_tail, if (k > 1L) slopes[1L], "left_slope")
  sr <- tail_slope(right_slope, right_tail, if (k > 1L) slopes[k - 1L], "right_slope")
  if (left_tail) {
    if (!(sl > 0)) {
      stop("a left tail needs a rising ",
           if (is.null(left_slope)) "first segment" else "log-density",
           " (slope ", format(sl), "): its mass would be infinite", call. = FALSE)
    }
    if (k > 1L && !not_above(slopes[1L], sl)) {
      stop("`logdens` is not concave: the left tail's slope ", format(sl),
           " is below the first segment's ", format(slopes[1L]), call. = FALSE)
    }
  }
  if (right_tail) {
    if (!(sr < 0)) {
      stop("a right tail needs a falling ",
           if (is.null(right_slope)) "last segment" else "log-density",
           " (slope ", format(sr), "): its mass would be infinite", call. = FALSE)
    }
    if (k > 1L && !not_above(sr, slopes[k - 1L])) {
      stop("`logdens` is not concave: the right tail's slope ", format(sr),
           " is above the last segment's ", format(slopes[k - 1L]), call. = FALSE)
    }
  }
  # Normalise in log space: log of the total mass, tails included.
  lmass <- log_segment_mass(logdens[-k], logdens[-1L], diff(knots))
  lparts <- c(if (left_tail) logdens[1L] - log(sl),
              lmass,
              if (right_tail) logdens[k] - log(-sr))
  ltotal <- log_sum_exp(lparts)
  build_lcdist(knots, logdens - ltotal, c(left = sl, right = sr))
}

# The slope of one tail: NA without the tail, the neighbouring segment's
# slope when none is given, else the given one.
tail_slope <- function(given, present, segment, arg) {
  if (!present) return(NA_real_)
  if (is.null(given)) {
    if (is.null(segment)) {
      stop("`", arg, "` is needed: a single knot has no segment to continue",
           call. = FALSE)
    }
    return(segment)
  }
  if (!is.numeric(given) || length(given) != 1L || !is.finite(given)) {
    stop("`", arg, "` must be one finite number", call. = FALSE)
  }
  as.double(given)
}

# Assembles the object from already normalised values (also used for the
# mirror image, which needs no fresh validation). `tail_slopes` holds the
# slope of each tail, NA where there is none.
build_lcdist <- function(knots, logdens, tail_slopes) {
  k <- length(knots)
  slopes <- diff(logdens) / diff(knots)
  mass <- exp(log_segment_mass(logdens[-k], logdens[-1L], diff(knots)))
  left_tail <- !is.na(tail_slopes[["left"]])
  right_tail <- !is.na(tail_slopes[["right"]])
  tail_l <- if (left_tail) exp(logdens[1L]) / tail_slopes[["left"]] else 0
  tail_r <- if (right_tail) exp(logdens[k]) / -tail_slopes[["right"]] else 0
  structure(list(
    knots = knots, logdens = logdens, left_tail = left_tail,
    right_tail = right_tail, slopes = slopes, tail_slopes = tail_slopes,
    mass = mass, tail_mass = c(left = tail_l, right = tail_r),
    # Mass below each knot, tails included.
    below = tail_l + c(0, cumsum(mass))
  ), class = "lcdist")
}

# The tails of a distribution as the fits report them: NULL where there is
# none, else the rate of its exponential decay and the mass it holds.
lcdist_tails <- function(d) {
  list(
    left = if (d$left_tail) {
      list(rate = d$tail_slopes[["left"]], mass = d$tail_mass[["left"]])
    },
    right = if (d$right_tail) {
      list(rate = -d$tail_slopes[["right"]], mass = d$tail_mass[["right"]])
    }
  )
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

# The same distribution reflected at 0: upper-tail probabilities of `d` are
# lower-tail probabilities of the mirror.
lcdist_mirror <- function(d) {
  build_lcdist(-rev(d$knots), rev(d$logdens),
               c(left = -d$tail_slopes[["right"]], right = -d$tail_slopes[["left"]]))
}

# log of the integral of exp(line) over a segment of width w > 0 whose
# log-density runs from u to v; stable for flat and for steep segments.
log_segment_mass <- function(u, v, w) {
  a <- abs(v - u)
  pmax(u, v) + log(w) + log_rel_mass(a)
}

# log((1 - exp(-a)) / a) for a >= 0, with its limit 0 at a = 0.
log_rel_mass <- function(a) {
  out <- log(-expm1(-a)) - log(a)
  small <- !is.na(a) & a < 1e-8
  out[small] <- -a[small] / 2
  out
}

log_sum_exp <- function(v) {
  m <- max(v)
  if (!is.finite(m)) return(m)
  m + log(sum(exp(v - m)))
}

# Elementwise log(exp(a) + exp(b)).
log_add <- function(a, b) {
  m <- pmax(a, b)
  out <- m + log1p(exp(-abs(a - b)))
  out[m == -Inf] <- -Inf
  out
}

# Applies `f` to the values of `v` that are not NA and leaves NA and NaN
# where they stand.
map_present <- function(v, f) {
  ok <- !is.na(v)
  v[ok] <- f(v[ok])
  v
}

#' Density of an lcdist
#' @param d an `lcdist`.
#' @param x numeric positions.
#' @param log return the log-density.
#' @return a numeric vector like `x`; the density is zero outside the knots
#'   where there is no tail, and positive on the closed knot range.
#' @noRd
lcdist_density <- function(d, x, log = FALSE) {
  x <- as.double(x)
  k <- length(d$knots)
  out <- map_present(x, function(xo) {
    j <- findInterval(xo, d$knots)
    val <- rep(-Inf, length(xo))
    inner <- j >= 1L & j < k
    val[inner] <- d$logdens[j[inner]] + d$slopes[j[inner]] * (xo[inner] - d$knots[j[inner]])
    at_last <- xo == d$knots[k]
    val[at_last] <- d$logdens[k]
    if (d$left_tail) {
      lt <- j == 0L
      val[lt] <- d$logdens[1L] + d$tail_slopes[["left"]] * (xo[lt] - d$knots[1L])
    }
    if (d$right_tail) {
      rt <- j == k & xo > d$knots[k]
      val[rt] <- d$logdens[k] + d$tail_slopes[["right"]] * (xo[rt] - d$knots[k])
    }
    # An infinite position in a tail gives slope * Inf = -Inf, as it should;
    # guard the NaN of 0 * Inf that cannot occur with proper tails anyway.
    val[is.nan(val)] <- -Inf
    val
  })
  if (log) out else exp(out)
}

# log P(X <= q), accurate however small the probability.
lcdist_log_lower <- function(d, q) {
  k <- length(d$knots)
  x <- d$knots
  b <- d$logdens
  s <- d$slopes
  sl <- d$tail_slopes[["left"]]
  sr <- d$tail_slopes[["right"]]
  map_present(q, function(qo) {
    j <- findInterval(qo, x)
    val <- numeric(length(qo))
    below <- j == 0L
    val[below] <- if (d$left_tail) {
      b[1L] + sl * (qo[below] - x[1L]) - log(sl)
    } else {
      -Inf
    }
    inner <- j >= 1L & j < k
    if (any(inner)) {
      ji <- j[inner]
      width <- qo[inner] - x[ji]
      bq <- b[ji] + s[ji] * width
      partial <- log_segment_mass(b[ji], bq, width)
      val[inner] <- log_add(log(d$below[ji]), partial)
    }
    above <- j == k
    if (any(above)) {
      if (d$right_tail) {
        upper <- b[k] + sr * (qo[above] - x[k]) - log(-sr)
        val[above] <- log1p(-pmin(exp(upper), 1))
      } else {
        val[above] <- 0
      }
    }
    val[is.nan(val)] <- -Inf
    val
  })
}

#' Distribution function of an lcdist
#' @param d an `lcdist`.
#' @param q numeric positions.
#' @param lower.tail,log.p as in [stats::pnorm()]; the upper tail is computed
#'   directly, not as one minus the lower.
#' @noRd
lcdist_cdf <- function(d, q, lower.tail = TRUE, log.p = FALSE) {
  q <- as.double(q)
  lo <- lcdist_log_lower(d, q)
  up <- lcdist_log_lower(lcdist_mirror(d), -q)
  mine <- if (lower.tail) lo else up
  other <- if (lower.tail) up else lo
  if (!log.p) return(exp(mine))
  # log of a probability near 1 is more accurate from the complement.
  near_one <- !is.na(mine) & mine > log(0.5)
  mine[near_one] <- log1p(-exp(other[near_one]))
  mine
}

# Quantile for a lower-tail probability exp(logp) (at most 0.5 when called
# from lcdist_quantile()), solved in the segment that holds it. The left tail
# is solved from the log-probability itself, so that probabilities too small
# for a double (log.p = TRUE) still give their finite quantile.
lcdist_quantile_lower <- function(d, logp) {
  k <- length(d$knots)
  x <- d$knots
  b <- d$logdens
  s <- d$slopes
  sl <- d$tail_slopes[["left"]]
  sr <- d$tail_slopes[["right"]]
  map_present(logp, function(lpo) {
    po <- exp(lpo)
    val <- numeric(length(po))
    j <- findInterval(po, d$below, left.open = TRUE)
    # j == 0: p at most the left-tail mass; j == k: beyond the mass up to the
    # last knot, in the right tail.
    lt <- j == 0L
    if (any(lt)) {
      val[lt] <- if (d$left_tail) x[1L] + (lpo[lt] + log(sl) - b[1L]) / sl else x[1L]
    }
    inner <- j >= 1L & j < k
    if (any(inner)) {
      ji <- j[inner]
      m <- po[inner] - d$below[ji]
      # t solves m = exp(b) (exp(s t) - 1) / s; exp(-b) and s m exp(-b)
      # may overflow on a steep segment, so large z is solved in logs.
      log_scaled <- log(m) - b[ji]
      scaled <- exp(log_scaled)
      z <- s[ji] * scaled
      ratio <- log1p(z) / z
      ratio[abs(z) < 1e-12] <- 1
      t <- scaled * ratio
      big <- s[ji] > 0
      big[big] <- log(s[ji][big]) + log_scaled[big] > 30
      if (any(big)) {
        log_z <- log(s[ji][big]) + log_scaled[big]
        t[big] <- (log_z + log1p(exp(-log_z))) / s[ji][big]
      }
      val[inner] <- x[ji] + pmin(pmax(t, 0), x[ji + 1L] - x[ji])
    }
    rt <- j == k
    if (any(rt)) {
      if (d$right_tail) {
        upper <- pmax(1 - po[rt], 0)
        val[rt] <- x[k] + (log(upper) + log(-sr) - b[k]) / sr
      } else {
        val[rt] <- x[k]
      }
    }
    val[lpo == -Inf] <- if (d$left_tail) -Inf else x[1L]
    val[lpo == 0] <- if (d$right_tail) Inf else x[k]
    val
  })
}

# log P and log(1 - P) of probabilities given as `p` (log.p = FALSE) or as
# log(p) (log.p = TRUE), each computed where it is accurate; NaN outside
# [0, 1] (or above 0 on the log scale), NA kept.
log_probabilities <- function(p, log.p = FALSE) {
  p <- as.double(p)
  bad <- !is.na(p) & (if (log.p) p > 0 else (p < 0 | p > 1))
  p[bad] <- NaN
  if (log.p) {
    list(p = p, not_p = log1mexp(p))
  } else {
    list(p = log(p), not_p = log1p(-p))
  }
}

#' Quantile function of an lcdist
#' @param d an `lcdist`.
#' @param p probabilities in \[0, 1\] (others give `NaN`).
#' @param lower.tail if `FALSE`, `p` are upper-tail probabilities.
#' @param log.p if `TRUE`, `p` holds log-probabilities.
#' @noRd
lcdist_quantile <- function(d, p, lower.tail = TRUE, log.p = FALSE) {
  lp <- log_probabilities(p, log.p)
  out <- rep(NA_real_, length(lp$p))
  out[is.nan(lp$p)] <- NaN
  ok <- !is.na(lp$p)
  # Each probability is solved from the side of the distribution where it is
  # small, so that extreme quantiles of either tail keep their accuracy.
  log_lower <- if (lower.tail) lp$p else lp$not_p
  log_upper <- if (lower.tail) lp$not_p else lp$p
  from_left <- ok & log_lower <= log(0.5)
  from_right <- ok & !from_left
  out[from_left] <- lcdist_quantile_lower(d, log_lower[from_left])
  out[from_right] <- -lcdist_quantile_lower(lcdist_mirror(d), log_upper[from_right])
  out
}

#' Random sample of size n from an lcdist (inversion of uniforms)
#' @noRd
lcdist_sample <- function(d, n) {
  lcdist_quantile(d, stats::runif(n))
}

#' Mean of an lcdist
#' @noRd
lcdist_mean <- function(d) {
  x <- d$knots
  k <- length(x)
  w <- diff(x)
  c <- d$slopes * w
  # Mean position inside each segment, relative to its width: the mean of a
  # truncated exponential on [0, 1] with rate c.
  rel <- -1 / expm1(-c) - 1 / c
  near_flat <- abs(c) < 1e-4
  rel[near_flat] <- 0.5 + c[near_flat] / 12
  total <- sum(d$mass * (x[-k] + w * rel))
  if (d$left_tail) total <- total + d$tail_mass[["left"]] * (x[1L] - 1 / d$tail_slopes[["left"]])
  if (d$right_tail) total <- total + d$tail_mass[["right"]] * (x[k] - 1 / d$tail_slopes[["right"]])
  total / (sum(d$mass) + sum(d$tail_mass))
}

#' Mode of an lcdist: the knot with the largest log-density (the leftmost
#' if the top is flat)
#' @noRd
lcdist_mode <- function(d) {
  d$knots[which.max(d$logdens)]
}
