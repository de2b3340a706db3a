# From the user's response to the native call: observations as (left, right)
# ends, mapped onto the support, validated, identical ones collapsed into
# weights, and a grid that holds every finite end plus extra points.

# Turns a response into left and right ends; open ends are -Inf / Inf and an
# exact observation has left == right. `surv` records whether the response
# came as a Surv object (which sets the default support).
response_ends <- function(y, arg = "y") {
  if (inherits(y, "Surv")) return(surv_ends(y, arg))
  if (is.data.frame(y) || is.matrix(y)) {
    if (ncol(y) != 2L) {
      stop("`", arg, "` must have two columns (left, right), not ", ncol(y), call. = FALSE)
    }
    left <- y[, 1L, drop = TRUE]
    right <- y[, 2L, drop = TRUE]
    if (!is.numeric(left) || !is.numeric(right)) {
      stop("`", arg, "` must be numeric: its columns are ",
           class(left)[1L], " and ", class(right)[1L], call. = FALSE)
    }
    both <- which(is.na(left) & is.na(right))
    if (length(both)) {
      stop("`", arg, "` has NA at both ends in row ", both[1L],
           ": an observation needs at least one end", call. = FALSE)
    }
    left <- as.double(left)
    right <- as.double(right)
    nan <- which(is.nan(left) | is.nan(right))
    if (length(nan)) stop("`", arg, "` has NaN in row ", nan[1L], call. = FALSE)
    left[is.na(left)] <- -Inf
    right[is.na(right)] <- Inf
    if (any(left == Inf | right == -Inf)) {
      row <- which(left == Inf | right == -Inf)[1L]
      stop("`", arg, "` has an infinite end on the wrong side in row ", row, call. = FALSE)
    }
    return(list(left = left, right = right, surv = FALSE))
  }
  if (is.numeric(y) && is.null(dim(y))) {
    bad <- which(is.na(y))
    if (length(bad)) stop("`", arg, "` has NA at position ", bad[1L],
                          ": exact values must all be known", call. = FALSE)
    bad <- which(!is.finite(y))
    if (length(bad)) stop("`", arg, "` has a non-finite exact value at position ",
                          bad[1L], call. = FALSE)
    y <- as.double(y)
    return(list(left = y, right = y, surv = FALSE))
  }
  stop("`", arg, "` must be numeric: a Surv object, a two-column (left, right) ",
       "matrix or data frame, or a vector of exact values, not ",
       class(y)[1L], call. = FALSE)
}

# `rows` names the observations in the errors (lcph gives the row names of
# its model frame); by default they are numbered.
surv_ends <- function(y, arg, rows = NULL) {
  where <- function(i) {
    if (is.null(rows)) paste("observation", i) else paste("row", rows[i])
  }
  type <- attr(y, "type")
  states <- attr(y, "states")
  if (type == "mright" && length(states) == 1L) {
    # A factor status with a censoring level and one other: a survival
    # status written as a factor, not competing risks.
    stop("`", arg, "` has a factor status, which makes Surv() a multi-state response; ",
         "give the status as 0/1 or TRUE/FALSE, such as Surv(time, status == \"",
         states, "\")", call. = FALSE)
  }
  if (!type %in% c("right", "left", "interval")) {
    # Surv(start, stop, event) and multi-state responses name what they hold.
    what <- switch(type,
                   counting = ", (start, stop] times: delayed entry or time-varying covariates,",
                   mcounting = , mright = ", a multi-state or competing-risks response,",
                   "")
    stop("`", arg, "` is a Surv object of type \"", type, "\"", what,
         " which the log-concave fits do not support; use type \"right\", \"left\", ",
         "\"interval\" or \"interval2\"", call. = FALSE)
  }
  m <- unclass(y)
  bad <- which(rowSums(is.na(m)) > 0)
  if (length(bad)) {
    stop("`", arg, "` has NA in ", where(bad[1L]), call. = FALSE)
  }
  status <- m[, "status"]
  time1 <- m[, 1L]
  if (type == "interval") {
    time2 <- m[, "time2"]
    left <- ifelse(status == 2, -Inf, time1)
    right <- ifelse(status == 0, Inf, ifelse(status == 2, time1,
                                             ifelse(status == 1, time1, time2)))
  } else if (type == "right") {
    left <- time1
    right <- ifelse(status == 1, time1, Inf)
  } else {
    left <- ifelse(status == 1, time1, -Inf)
    right <- time1
  }
  bad <- which(status == 1 & is.infinite(time1))
  if (length(bad)) {
    stop("`", arg, "` has an infinite event time in ", where(bad[1L]), call. = FALSE)
  }
  bad <- which(!is.finite(left) & !is.finite(right))
  if (length(bad)) stop("`", arg, "` has no finite end in ", where(bad[1L]), call. = FALSE)
  bad <- which(left == Inf | right == -Inf | is.nan(left) | is.nan(right))
  if (length(bad)) stop("`", arg, "` has an infinite time in ", where(bad[1L]),
                        call. = FALSE)
  list(left = as.double(left), right = as.double(right), surv = TRUE)
}

# Relative tolerance within which two finite ends count as the same value:
# ends that differ only by rounding (0.15 and 0.1 + 0.05) would otherwise
# become two grid points a rounding step apart.
same_value_tolerance <- 1e-12
# Far from 0 against their spread (times near 1e9 a unit apart), ends a
# relative 1e-12 apart are distinct measurements: where the values spread over
# more than 100 such tolerances, two ends are the same value only within this
# fraction of the spread, or within 16 rounding steps of their size.
same_value_spread_fraction <- 1e-9

# Replaces finite values that agree to within a relative
# `same_value_tolerance` by one value. Groups are formed along the sorted
# distinct values, each anchored at its smallest member, so no group spans
# more than the tolerance. A group takes the value of an `anchors` member
# that lies in it (a bound of the support) or else its smallest value.
# Infinite values and NA are returned unchanged. `spread`: that of the data
# (by default the range of the finite values).
merge_close_values <- function(values, anchors = NULL, spread = NULL) {
  anchors <- anchors[is.finite(anchors)]
  finite <- is.finite(values)
  u <- sort(unique(c(values[finite], anchors)))
  if (length(u) < 2L) return(values)
  if (is.null(spread)) spread <- if (any(finite)) diff(range(values[finite])) else 0
  wide <- spread > 100 * same_value_tolerance * max(abs(u))
  same <- function(a, b) {
    size <- pmax(abs(a), abs(b))
    b - a <= same_value_tolerance * size &
      (!wide | b - a <= pmax(same_value_spread_fraction * spread, 16 * .Machine$double.eps * size))
  }
  close <- same(u[-length(u)], u[-1L])
  if (!any(close)) return(values)
  # start[i]: index of the first member of i's group. Groups can only form
  # along runs of neighbours that are close; each run is walked in order.
  start <- seq_along(u)
  runs <- rle(close)
  last <- cumsum(runs$lengths)
  first <- last - runs$lengths + 1L
  for (k in which(runs$values)) {
    s <- first[k]
    for (i in (first[k] + 1L):(last[k] + 1L)) {
      if (same(u[s], u[i])) start[i] <- s else s <- i
    }
  }
  representative <- u[start]
  groups <- start[match(anchors, u)]
  anchored <- start %in% groups
  representative[anchored] <- anchors[match(start[anchored], groups)]
  values[finite] <- representative[match(values[finite], u)]
  values
}

# The spread of the finite ends that the likelihood depends on, as the
# engine takes its time unit from them (src/newton/timeUnit.h): with open
# ends mapped onto `support`, the ends of the rows with weight inside
# [m, M], m the smallest end of the rows with a finite right end and M
# (univariate fits, `top`) the largest end of the rows with a finite left
# end. Rows right-censored below m (left-censored above M) have probability
# 1 at the maximum wherever they lie, so they must not widen the spread that
# decides which ends are the same value. The spread of all finite ends
# where fewer than two distinct ones lie inside. NULL when every row counts
# (every right end finite, every left end too for `top`, every weight
# positive): the spread is then that of all ends.
informative_spread <- function(left, right, weights = NULL, support = c(-Inf, Inf),
                               top = TRUE) {
  if (!any(right == Inf, na.rm = TRUE) && (!top || !any(left == -Inf, na.rm = TRUE)) &&
      (is.null(weights) || all(weights > 0))) {
    return(NULL)
  }
  open <- which(left == -Inf)
  if (length(open)) left[open] <- support[1L]
  open <- which(right == Inf)
  if (length(open)) right[open] <- support[2L]
  use <- !is.na(left) & !is.na(right)
  if (!is.null(weights)) use <- use & weights > 0
  if (!all(use)) {
    left <- left[use]
    right <- right[use]
  }
  lo <- suppressWarnings(min(left[right < Inf]))
  hi <- if (top) suppressWarnings(max(right[left > -Inf])) else Inf
  spread_within <- function(lo, hi) {
    v <- c(left[is.finite(left) & left >= lo & left <= hi],
           right[is.finite(right) & right >= lo & right <= hi])
    if (length(v)) diff(range(v)) else 0
  }
  spread <- spread_within(lo, hi)
  if (spread > 0) spread else spread_within(-Inf, Inf)
}

# The observation ends with values equal to within the tolerance merged
# (see merge_close_values()); left and right ends are merged together, with
# the spread of the informative ends (see informative_spread(): `weights`,
# `support` and `top` are passed on).
merge_close_ends <- function(ends, anchors = NULL, weights = NULL, support = c(-Inf, Inf),
                             top = TRUE) {
  n <- length(ends$left)
  spread <- informative_spread(ends$left, ends$right, weights, support, top)
  merged <- merge_close_values(c(ends$left, ends$right), anchors, spread)
  ends$left <- merged[seq_len(n)]
  ends$right <- merged[n + seq_len(n)]
  ends
}

check_support <- function(support) {
  if (!is.numeric(support) || length(support) != 2L || anyNA(support)) {
    stop("`support` must be two numbers (lower, upper), not ",
         if (is.numeric(support)) paste(format(support), collapse = ", ") else class(support)[1L],
         call. = FALSE)
  }
  if (!(support[1L] < support[2L]) || support[1L] == Inf || support[2L] == -Inf) {
    stop("`support` must have its lower bound below its upper bound, not [",
         support[1L], ", ", support[2L], "]", call. = FALSE)
  }
  as.double(support)
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(rep(1, n))
  if (!is.numeric(weights)) {
    stop("`weights` must be numeric, not ", class(weights)[1L], call. = FALSE)
  }
  if (length(weights) != n) {
    stop("`weights` must have one value per observation (", n, "), not ",
         length(weights), call. = FALSE)
  }
  bad <- which(is.na(weights))
  if (length(bad)) stop("`weights` has NA at position ", bad[1L], call. = FALSE)
  bad <- which(!is.finite(weights))
  if (length(bad)) stop("`weights` must be finite: position ", bad[1L], " is ",
                        weights[bad[1L]], call. = FALSE)
  bad <- which(weights < 0)
  if (length(bad)) stop("`weights` must be non-negative: position ", bad[1L], " is ",
                        weights[bad[1L]], call. = FALSE)
  if (sum(weights) <= 0) stop("`weights` sum to zero: no observation carries weight",
                              call. = FALSE)
  as.double(weights)
}

# Merges ends that differ only by rounding, maps open ends onto the support,
# checks the observations against it and against each other, drops
# weightless ones and collapses identical ones.
prepare_observations <- function(ends, weights, support, arg = "y") {
  n <- length(ends$left)
  if (n == 0L) stop("`", arg, "` holds no observations", call. = FALSE)
  weights <- check_weights(weights, n)
  ends <- merge_close_ends(ends, support, weights, support)
  left <- ends$left
  right <- ends$right
  bad <- which(left > right)
  if (length(bad)) {
    i <- bad[1L]
    stop("`", arg, "` has its left end above its right end in observation ", i,
         " (", left[i], " > ", right[i], ")", call. = FALSE)
  }
  exact <- left == right
  left[left == -Inf] <- support[1L]
  right[right == Inf] <- support[2L]
  bad <- which(left < support[1L] | right > support[2L])
  if (length(bad)) {
    i <- bad[1L]
    stop("`", arg, "` has observation ", i, " [", left[i], ", ", right[i],
         "] outside the support [", support[1L], ", ", support[2L], "]", call. = FALSE)
  }
  bad <- which(!exact & left == right)
  if (length(bad)) {
    stop("`", arg, "` has observation ", bad[1L], " censored at the support bound ",
         left[bad[1L]], ": an interval of zero width has probability zero", call. = FALSE)
  }
  keep <- weights > 0
  obs <- collapse_observations(left[keep], right[keep], weights[keep])
  check_maximum_exists(obs, support, arg)
  obs$n <- sum(keep)
  obs
}

# Identical (left, right) pairs become one observation carrying their total
# weight; the likelihood is the same.
collapse_observations <- function(left, right, weights) {
  o <- order(left, right)
  l <- left[o]
  r <- right[o]
  start <- c(TRUE, l[-1L] != l[-length(l)] | r[-1L] != r[-length(r)])
  group <- cumsum(start)
  list(left = l[start], right = r[start],
       weight = as.vector(rowsum(weights[o], group, reorder = FALSE)))
}

# Data on which the likelihood has no maximum over log-concave densities:
# stop with the reason instead of letting the fit chase it.
check_maximum_exists <- function(obs, support, arg) {
  left <- obs$left
  right <- obs$right
  check_not_single_point(left, right, left == right, arg)
  if (support[2L] == Inf && all(right == Inf)) {
    stop("`", arg, "` has every observation right-censored while the support is ",
         "unbounded above: the likelihood has no maximum (give `support` a finite ",
         "upper bound)", call. = FALSE)
  }
  if (support[1L] == -Inf && all(left == -Inf)) {
    stop("`", arg, "` has every observation left-censored while the support is ",
         "unbounded below: the likelihood has no maximum (give `support` a finite ",
         "lower bound)", call. = FALSE)
  }
  finite_ends <- unique(c(left[is.finite(left)], right[is.finite(right)]))
  if (length(finite_ends) < 2L) {
    stop("`", arg, "` has a single finite interval end (", finite_ends,
         "): a log-concave fit needs at least two distinct finite ends", call. = FALSE)
  }
  invisible(TRUE)
}

# Grid: every observation end (infinite ends included, they carry the tails),
# the user's extra positions, and a lattice of `resolution` equal steps across
# the range of the finite ends. The lattice of a resolution k times larger
# holds this one, so a finer grid can only raise the maximal likelihood.
build_grid <- function(obs, support, resolution, extra = NULL) {
  ends <- c(obs$left, obs$right)
  finite <- sort(unique(c(ends[is.finite(ends)], extra)))
  lo <- finite[1L]
  hi <- finite[length(finite)]
  steps <- max(floor(resolution), if (any(!is.finite(ends))) 2 else 1)
  lattice <- lo + (hi - lo) * seq_len(steps - 1L) / steps
  # A lattice point next to an end would only add a sliver of a segment.
  at <- findInterval(lattice, finite)
  gap <- pmin(lattice - finite[at], finite[pmin(at + 1L, length(finite))] - lattice)
  lattice <- lattice[gap > 1e-3 * (hi - lo) / steps]
  grid <- sort(unique(c(finite, lattice)))
  c(if (any(ends == -Inf)) -Inf, grid, if (any(ends == Inf)) Inf)
}

check_resolution <- function(resolution) {
  if (!is.numeric(resolution) || length(resolution) != 1L || is.na(resolution) ||
      !is.finite(resolution) || resolution < 1) {
    stop("`resolution` must be one finite number of at least 1", call. = FALSE)
  }
  as.double(resolution)
}

check_grid_extra <- function(grid, support) {
  if (is.null(grid)) return(NULL)
  if (!is.numeric(grid)) stop("`grid` must be numeric, not ", class(grid)[1L], call. = FALSE)
  if (anyNA(grid) || !all(is.finite(grid))) {
    stop("`grid` must hold finite positions", call. = FALSE)
  }
  if (any(grid < support[1L] | grid > support[2L])) {
    stop("`grid` has positions outside the support [", support[1L], ", ",
         support[2L], "]", call. = FALSE)
  }
  as.double(grid)
}
